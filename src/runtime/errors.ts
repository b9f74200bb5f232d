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

/** A failure that names its kind besides its words, so that code tells failures apart by the kind. */
export class KindedError extends Error {
  constructor(message: string, readonly kind: string) {
    super(message);
  }
}

/** The kind of `e`, where it is a failure that names one (made in this realm or not). */
export function failureKind(e: unknown): string | undefined {
  const kind = (e as { kind?: unknown } | null)?.kind;
  return typeof kind === 'string' && kind ? kind : undefined;
}

/** A failure of these words, of `kind` where that is a kind's name. */
export function failureOf(message: string, kind: unknown): Error {
  return typeof kind === 'string' && kind ? new KindedError(message, kind) : new Error(message);
}
