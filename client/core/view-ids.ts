// Routes name a channel by its view id; only subscribed channels map back.
// Both directions are cached, since hashing is asynchronous and the pages
// resolve the same view id over and over.

import type { ChannelDirectory } from './history';
import { computeViewId, type Digest } from './identity';

export const NOT_SUBSCRIBED = 'Channel is no longer subscribed';

export interface ViewIds {
	viewIdForCode(code: string): Promise<string>;
	/** Fails with "Channel is no longer subscribed" when no subscribed channel has the view id. */
	codeForViewId(viewId: string): Promise<string>;
	forget(code: string, viewId: string): void;
}

export function createViewIds(directory: Pick<ChannelDirectory, 'load' | 'subscribedCodes'>, digest?: Digest): ViewIds {
	const codeToView = new Map<string, string>();
	const viewToCode = new Map<string, string>();

	async function viewIdForCode(code: string): Promise<string> {
		const cached = codeToView.get(code);
		if (cached) return cached;
		const viewId = await computeViewId(code, digest);
		codeToView.set(code, viewId);
		viewToCode.set(viewId, code);
		return viewId;
	}

	return {
		viewIdForCode,
		async codeForViewId(viewId) {
			const cached = viewToCode.get(viewId);
			if (cached) return cached;
			await directory.load();
			for (const code of directory.subscribedCodes()) {
				if ((await viewIdForCode(code)) === viewId) return code;
			}
			throw new Error(NOT_SUBSCRIBED);
		},
		forget(code, viewId) {
			codeToView.delete(code);
			viewToCode.delete(viewId);
		}
	};
}
