// Pages never show an error's own message: it may be English-only, technical
// or empty. The error goes to the console and the page shows a catalog text.

import type { MessageKey } from './catalog';

/** The fallback is the catalog key the page shows, or '' where the page shows nothing. */
export function reportFailure<K extends MessageKey | ''>(
	error: unknown,
	fallback: K,
	label = 'Client operation failed'
): K {
	console.error(label, error);
	return fallback;
}
