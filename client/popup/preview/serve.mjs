// Serves the built pages (dist/) on 127.0.0.1 so the popup page can be looked
// at in a browser without the desktop host. For a request that carries
// `?fixture=<name>` the page gets a stand-in host bridge, injected before
// the page's own scripts just as the host injects the real one; the stand-in
// answers the page's ready call with that fixture's popup. The production
// build contains nothing of this.
//
//   node popup/preview/serve.mjs [port]        (from client/, after npm run build)
//   chromium --headless --no-sandbox --disable-gpu --window-size=380,156 \
//     --default-background-color=00000000 --virtual-time-budget=3000 \
//     --screenshot=/tmp/popup-critical.png \
//     'http://127.0.0.1:<port>/notification-popup?fixture=critical'

import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('../../../dist', import.meta.url)));
const port = Number(process.argv[2] ?? 0);

// Times are taken per request, so the relative times read as intended.
const minutesAgo = (minutes) => Date.now() - minutes * 60_000;

const fixtures = () => ({
	info: {
		title: 'Nightly backup finished',
		body: 'All 14 volumes were copied to cold storage in 23 minutes.',
		channelTitle: 'Backups',
		icon: 'cloud',
		accent: 'teal',
		sentAtMs: minutesAgo(0.5),
		severity: 'info',
		silent: false,
		level: null
	},
	warning: {
		title: 'Disk usage above 85 % on db-eu-2',
		body: 'The data volume grew 6 % in the last hour; the next compaction runs at 02:00.',
		channelTitle: 'Database fleet',
		icon: 'error',
		accent: 'amber',
		sentAtMs: minutesAgo(12),
		severity: 'warning',
		silent: false,
		level: null
	},
	critical: {
		title: 'Payment gateway is rejecting every card transaction',
		body: 'Error rate 100 % since 14:02 UTC across all regions; the on-call engineer has been paged twice without an answer.',
		channelTitle: 'Payments production alerts with a very long channel name',
		icon: 'bolt',
		accent: 'rose',
		sentAtMs: minutesAgo(75),
		severity: 'critical',
		silent: true,
		level: 3
	},
	fallback: {
		title: '',
		body: '',
		channelTitle: 'Unstyled channel',
		icon: 'rocket',
		accent: 'chartreuse',
		sentAtMs: minutesAgo(140),
		severity: 'info',
		silent: false,
		level: 0
	}
});

function bridgeScript(name) {
	const payload = {
		popupId: `preview-${name}`,
		viewId: '0'.repeat(64),
		sound: 'default',
		bypassDnd: false,
		...fixtures()[name]
	};
	return `<script>
(() => {
	const payload = ${JSON.stringify(payload)};
	const handlers = new Map();
	const dispatch = (event, value) => (handlers.get(event) ?? []).forEach((handler) => handler(value));
	window.__zorvi = {
		label: 'notification-popup',
		async invoke(cmd, args) {
			console.info('host command', cmd, JSON.stringify(args ?? {}));
			if (cmd === 'windows_notification_popup_ready') setTimeout(() => dispatch('zorvime:windows-popup', payload));
			return null;
		},
		async listen(event, handler) {
			handlers.set(event, [...(handlers.get(event) ?? []), handler]);
			return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
		},
		dispatch
	};
})();
</script>`;
}

const types = {
	'.html': 'text/html; charset=utf-8',
	'.js': 'text/javascript',
	'.css': 'text/css',
	'.json': 'application/json',
	'.woff2': 'font/woff2',
	'.svg': 'image/svg+xml',
	'.png': 'image/png'
};

async function fileAt(path) {
	const full = normalize(join(root, path));
	if (!full.startsWith(root)) return null;
	try {
		return (await stat(full)).isFile() ? full : null;
	} catch {
		return null;
	}
}

const server = createServer(async (request, response) => {
	const url = new URL(request.url ?? '/', 'http://127.0.0.1');
	const file = await fileAt(decodeURIComponent(url.pathname));
	if (file) {
		response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
		response.end(await readFile(file));
		return;
	}
	// Every other path is the single-page fallback, as in the host.
	let html = await readFile(join(root, 'index.html'), 'utf8');
	const fixture = url.searchParams.get('fixture');
	if (fixture && Object.hasOwn(fixtures(), fixture)) html = html.replace('<head>', `<head>${bridgeScript(fixture)}`);
	response.writeHead(200, { 'content-type': types['.html'] });
	response.end(html);
});

server.listen(port, '127.0.0.1', () => {
	const address = server.address();
	console.log(`http://127.0.0.1:${typeof address === 'object' && address ? address.port : port}`);
});
