// The line-icon glyph drawn for each channel icon key.

import type { LucideIcon } from '@lucide/svelte';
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
import type { ChannelIcon } from '$rules/channel-appearance';

export const CHANNEL_GLYPHS: Record<ChannelIcon, LucideIcon> = {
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
