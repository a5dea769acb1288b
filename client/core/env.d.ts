/// <reference types="vite/client" />

interface ImportMetaEnv {
	readonly ZORVI_SYNC_ORIGIN?: string;
	readonly ZORVI_WS_ORIGIN?: string;
	readonly ZORVI_SERVICE_WEB_DOMAIN?: string;
	readonly ZORVI_PUBLISH_DOMAIN?: string;
}

interface ImportMeta {
	readonly env: ImportMetaEnv;
}
