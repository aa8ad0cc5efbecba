// Values of the application that the page shows.
export const PRODUCT_NAME = 'Kelvara';
export const APP_VERSION = '0.2.13';
