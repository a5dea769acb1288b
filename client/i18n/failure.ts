// Pages never show an error's own message: it may be English-only, technical
// or empty. The error goes to the console and the page shows a catalog text.

export function reportFailure(error: unknown, fallback: string, label = 'Client operation failed'): string {
	console.error(label, error);
	return fallback;
}
