import type { Component } from 'svelte';
import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, it } from 'vitest';
import BellRing from '@lucide/svelte/icons/bell-ring';
import Bell from '@lucide/svelte/icons/bell';
import Briefcase from '@lucide/svelte/icons/briefcase';
import Bug from '@lucide/svelte/icons/bug';
import CircleAlert from '@lucide/svelte/icons/circle-alert';
import Cloud from '@lucide/svelte/icons/cloud';
import Hammer from '@lucide/svelte/icons/hammer';
import Headset from '@lucide/svelte/icons/headset';
import Heart from '@lucide/svelte/icons/heart';
import Megaphone from '@lucide/svelte/icons/megaphone';
import RefreshCw from '@lucide/svelte/icons/refresh-cw';
import ShieldCheck from '@lucide/svelte/icons/shield-check';
import Shield from '@lucide/svelte/icons/shield';
import ShoppingBag from '@lucide/svelte/icons/shopping-bag';
import Tag from '@lucide/svelte/icons/tag';
import Zap from '@lucide/svelte/icons/zap';
import { CHANNEL_ICONS, type ChannelIcon } from '$rules/channel-appearance';
import ChannelGlyph from './ChannelGlyph.svelte';

// The icon component each glyph was drawn after.
const DRAWN_AFTER: Record<ChannelIcon, Component<Record<string, unknown>>> = {
	tag: Tag,
	notifications_active: BellRing,
	notifications: Bell,
	campaign: Megaphone,
	bolt: Zap,
	bug_report: Bug,
	shopping_bag: ShoppingBag,
	support_agent: Headset,
	work: Briefcase,
	construction: Hammer,
	cloud: Cloud,
	security: ShieldCheck,
	favorite: Heart,
	shield: Shield,
	error: CircleAlert,
	sync: RefreshCw
};

// Numbers compare by value (".5" and "0.5" draw the same); the class names
// are the icon library's own.
function drawing(component: Component<Record<string, unknown>>, props: Record<string, unknown>) {
	const target = document.createElement('div');
	const mounted = mount(component, { target, props });
	flushSync();
	const svg = target.querySelector('svg')!;
	const attributes = (element: Element) =>
		Object.fromEntries(
			[...element.attributes]
				.filter((attribute) => attribute.name !== 'class')
				.map(({ name, value }) => [name, value.trim() !== '' && Number.isFinite(Number(value)) ? Number(value) : value])
		);
	const seen = {
		svg: attributes(svg),
		shapes: [...svg.children].map((child) => ({ tag: child.tagName.toLowerCase(), ...attributes(child) }))
	};
	unmount(mounted);
	return seen;
}

describe('channel glyphs', () => {
	it.each([...CHANNEL_ICONS])('%s draws the same shapes and frame as its icon', (icon) => {
		const ours = drawing(ChannelGlyph as Component<Record<string, unknown>>, { icon, size: 19, strokeWidth: 2.2 });
		const theirs = drawing(DRAWN_AFTER[icon], { size: 19, strokeWidth: 2.2 });
		expect(ours.shapes.length).toBeGreaterThan(0);
		expect(ours).toEqual(theirs);
	});
});
