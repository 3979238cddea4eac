/// <reference types="vite/client" />

/** The product's web service origin, from config/app.json at build time. */
declare const __WEB_SERVICE_ORIGIN__: string;
