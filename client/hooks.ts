import type { Reroute } from '@sveltejs/kit';

// The host opens the main window at its configured page, "index.html"; that
// address is the channel list, like "/".
export const reroute: Reroute = ({ url }) => (url.pathname === '/index.html' ? '/' : undefined);
