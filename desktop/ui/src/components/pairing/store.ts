// The phone app's page in the app store: the store's host, its app-details
// path and this program's identifier as the "id" query value, the one form
// of store address the shell agrees to open.
export const STORE_HOST = "apps.vhb.invalid";
export const APP_ID = "com.marrowfieldlabs.vantler";
export const STORE_URL = `https://${STORE_HOST}/store/apps/details?id=${APP_ID}`;

// The address as shown: without its scheme.
export const shownAddress = (url: string): string => url.replace(/^https:\/\//, "");
