// Pictures from the back end reach the page only as data: addresses whose
// type is read from the picture's own first bytes, never taken on trust.

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

const SIGNATURES: [string, (b: number[]) => boolean][] = [
  ["image/png", (b) => b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47],
  ["image/jpeg", (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff],
  ["image/gif", (b) => b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38],
  [
    "image/webp",
    (b) =>
      b[0] === 0x52 &&
      b[1] === 0x49 &&
      b[2] === 0x46 &&
      b[3] === 0x46 &&
      b[8] === 0x57 &&
      b[9] === 0x45 &&
      b[10] === 0x42 &&
      b[11] === 0x50,
  ],
  ["image/bmp", (b) => b[0] === 0x42 && b[1] === 0x4d],
];

// The picture type of base64 data, or null when it is not base64 or not one
// of the raster types the page shows.
export function sniffImage(base64: unknown): string | null {
  if (typeof base64 !== "string" || base64.length < 16 || base64.length % 4 !== 0 || !BASE64.test(base64)) return null;
  let head: number[];
  try {
    head = Array.from(atob(base64.slice(0, 16)), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
  return SIGNATURES.find(([, matches]) => matches(head))?.[0] ?? null;
}

// A data: address for a picture said to be of `declared` type. A picture
// whose bytes say otherwise is shown as what it is; anything that is not a
// raster picture is not shown at all.
export function imageUrl(base64: unknown, declared = "image/png"): string | null {
  const actual = sniffImage(base64);
  if (!actual) return null;
  const said = declared.trim().toLowerCase();
  return `data:${said === actual ? said : actual};base64,${base64 as string}`;
}

// A camera picture: JPEG only.
export const jpegUrl = (base64: unknown): string | null =>
  sniffImage(base64) === "image/jpeg" ? `data:image/jpeg;base64,${base64 as string}` : null;
