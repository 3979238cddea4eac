/** The product's web service; a build setting (config/app.json). */
export const WEB_SERVICE_ORIGIN: string = __WEB_SERVICE_ORIGIN__;
