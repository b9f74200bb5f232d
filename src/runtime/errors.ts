// Errors as both sides of the bridges word and make them.

export function errorText(e: unknown): string {
  if (e && typeof e === 'object' && typeof (e as Error).message === 'string') return (e as Error).message;
  try {
    return String(e);
  } catch {
    return 'unknown error';
  }
}

export function timeoutError(): Error {
  // Same name and text as AbortSignal.timeout, which the web view's engine lacks.
  return new DOMException('signal timed out', 'TimeoutError');
}
