// The client's own test setup (aliases, Svelte, happy-dom) pointed at the
// benchmarks in this folder. Run from client/ (see bench/README.md).
import { fileURLToPath } from 'node:url';
import client from '../../client/vite.config.ts';

const here = fileURLToPath(new URL('.', import.meta.url));
const clientDir = fileURLToPath(new URL('../../client/', import.meta.url));

export default {
	...client,
	// Files outside the client's folder are refused unless allowed.
	server: { fs: { allow: [here, clientDir] } },
	test: { ...client.test, dir: here, benchmark: { include: ['**/*.bench.ts'] } }
};
