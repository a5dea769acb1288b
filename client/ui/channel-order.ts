import type { ChannelSummary } from '$core/runtime';

/** Favourites first, then the newest notification first; ties keep the runtime's order. */
export function orderChannels(channels: readonly ChannelSummary[]): ChannelSummary[] {
	const latest = (channel: ChannelSummary) => channel.latestAtMs ?? -1;
	return [...channels].sort((a, b) => Number(b.favorite) - Number(a.favorite) || latest(b) - latest(a));
}
