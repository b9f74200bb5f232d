// The product's web address and the social network the share button posts to. Both are build
// settings (config/branding.json, filled in as __KESTROVA_BRANDING__), apart from the market-data
// origins: they are printed and opened in the system browser, never fetched by the pages.

interface Branding {
  SITE_URL: string;
  SHARE_ORIGIN: string;
}

declare const __KESTROVA_BRANDING__: Branding;

function absolute(name: string, value: unknown): string {
  const text = String(value ?? '');
  let url: URL | null = null;
  try {
    url = new URL(text);
  } catch {
    url = null;
  }
  if (!url || (url.protocol !== 'https:' && url.protocol !== 'http:')) {
    throw new Error(`branding: ${name} must be an absolute web address, got "${text}"`);
  }
  return text.replace(/\/+$/, '');
}

export const SITE_URL: string = absolute('SITE_URL', __KESTROVA_BRANDING__.SITE_URL);

/** The address as printed on the share card: no scheme. */
export const SITE_DISPLAY: string = SITE_URL.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');

export const SHARE_ORIGIN: string = new URL(absolute('SHARE_ORIGIN', __KESTROVA_BRANDING__.SHARE_ORIGIN)).origin;

/** The post-compose page with `text` filled in. */
export function sharePageUrl(text: string): string {
  return `${SHARE_ORIGIN}/intent/post?text=${encodeURIComponent(text)}`;
}
