// Values of the application that the page shows.
export const PRODUCT_NAME = 'Kelvara';
export const APP_VERSION = '0.2.13';
/** The maker's support address; the native side opens the same one for "support". */
export const SUPPORT_EMAIL = 'support@kelvara.app';
