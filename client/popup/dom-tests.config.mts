// Component tests mount Svelte components, which needs svelte's browser
// build; the shared test config resolves its server build. Until that
// changes these tests run on their own, from client/:
//   npx vitest run --config popup/dom-tests.config.mts --root .
import { mergeConfig } from 'vitest/config';
import base from '../vite.config.ts';

const config = mergeConfig(base, { resolve: { conditions: ['browser'] } });
config.test = { ...config.test, include: ['popup/**/*.dom.ts'] };
export default config;
