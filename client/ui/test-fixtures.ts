// Channel summaries for the page-state tests.
import type { ChannelSummary } from '$core/runtime';

export function channelSummary(fields: Partial<ChannelSummary> = {}): ChannelSummary {
	return {
		viewId: 'f'.repeat(64),
		channelCode: 'f'.repeat(32),
		registrationUrl: '',
		title: null,
		style: null,
		favorite: false,
		unreadCount: 0,
		notificationCount: 0,
		latestAtMs: null,
		latestTitle: '',
		latestBody: '',
		subscribedAtMs: 0,
		...fields
	};
}
