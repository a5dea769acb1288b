import { describe, expect, it, vi } from 'vitest';
import type { Attachment } from '$rules/notification';
import { deferred, FakeClock, settle } from '$core/test-support';
import { CardState, UNSAFE_CONFIRM_MS, copyTextOf, type CardPlatform } from './card.svelte';

function platform(trusted: string[] = []) {
	const opened: string[] = [];
	const downloaded: string[] = [];
	const remembered: string[] = [];
	const fake: CardPlatform = {
		copyText: vi.fn(async () => undefined),
		openExternal: async (url) => void opened.push(url),
		download: async (url) => void downloaded.push(url),
		isLinkTrusted: (url) => trusted.some((host) => new URL(url).hostname === host),
		rememberTrustedLink: (url) => void remembered.push(url),
		linkPreview: vi.fn(async () => null)
	};
	return { fake, opened, downloaded, remembered };
}

const file = (name: string, id = name): Attachment => ({
	id,
	type: 'file',
	url: `https://files.example/${name}`,
	name,
	mime: '',
	size: 0
});

describe('card links', () => {
	it('opens a trusted address at once and asks about any other', async () => {
		const { fake, opened, remembered } = platform(['docs.example']);
		const card = new CardState(fake);
		await card.openLink('https://docs.example/a');
		expect(opened).toEqual(['https://docs.example/a']);
		await card.openLink('https://elsewhere.example/b');
		expect(card.trustUrl).toBe('https://elsewhere.example/b');
		expect(card.dialogOpen).toBe(true);
		await card.confirmTrust(true);
		expect(remembered).toEqual(['https://elsewhere.example/b']);
		expect(opened).toEqual(['https://docs.example/a', 'https://elsewhere.example/b']);
		// Neither trusted nor confirmed: never opened.
		await card.openLink('https://third.example/');
		card.closeTop();
		expect(card.trustUrl).toBeNull();
		expect(opened).toHaveLength(2);
		// Only web addresses are ever handed on.
		await card.openLink('javascript:alert(1)');
		expect(card.trustUrl).toBeNull();
	});

	it('fetches a preview only on request and ignores an answer for an older address', async () => {
		const { fake } = platform();
		const answers = [deferred<unknown>(), deferred<unknown>()];
		let call = 0;
		fake.linkPreview = vi.fn(() => answers[call++]!.promise);
		const card = new CardState(fake);
		card.setPreviewUrl('https://a.example/');
		expect(fake.linkPreview).not.toHaveBeenCalled();
		void card.loadPreview('view-1');
		card.setPreviewUrl('https://b.example/');
		void card.loadPreview('view-1');
		expect(fake.linkPreview).toHaveBeenLastCalledWith('https://b.example/', 'view-1');
		answers[0]!.resolve({ status: 'ok', title: 'A' });
		await settle();
		expect(card.preview.status).toBe('loading');
		answers[1]!.resolve({ status: 'error', title: 'B' });
		await settle();
		expect(card.preview.status).toBe('failed');
	});
});

describe('card files', () => {
	it('opens a risky file only on a second activation within 8 seconds', async () => {
		const { fake, opened, downloaded } = platform();
		const clock = new FakeClock();
		const card = new CardState(fake, clock);
		const setup = file('setup.EXE');
		await card.activateFile(setup, false);
		expect(card.unsafePending).toBe(setup.id);
		expect(opened).toEqual([]);
		clock.advance(UNSAFE_CONFIRM_MS);
		expect(card.unsafePending).toBeNull();
		// After the 8 seconds it asks again.
		await card.activateFile(setup, false);
		expect(opened).toEqual([]);
		clock.advance(UNSAFE_CONFIRM_MS - 1);
		// The second activation through the download button downloads.
		await card.activateFile(setup, true);
		expect(downloaded).toEqual([setup.url]);
		expect(card.unsafePending).toBeNull();
		// A harmless file opens at once; the SVG rule counts as risky.
		await card.activateFile(file('notes.txt'), false);
		expect(opened).toEqual(['https://files.example/notes.txt']);
		await card.activateFile(file('logo.svg'), false);
		expect(opened).toHaveLength(1);
	});

	it('confirms one file at a time', async () => {
		const { fake, opened } = platform();
		const card = new CardState(fake, new FakeClock());
		await card.activateFile(file('a.sh'), false);
		await card.activateFile(file('b.sh'), false);
		await card.activateFile(file('a.sh'), false);
		expect(opened).toEqual([]);
		expect(card.unsafePending).toBe('a.sh');
	});
});

describe('card dialogs', () => {
	it('closes the top-most thing first', () => {
		const card = new CardState(platform().fake);
		card.togglePopover();
		card.openDelete();
		card.trustUrl = 'https://x.example/';
		card.rawOpen = true;
		card.openViewer(0);
		const order: string[] = [];
		const state = () =>
			[
				card.viewerOpen && 'viewer',
				card.rawOpen && 'raw',
				card.trustUrl && 'trust',
				card.deleteOpen && 'delete',
				card.popoverOpen && 'popover'
			].filter(Boolean)[0] as string | undefined;
		while (state()) {
			order.push(state()!);
			expect(card.closeTop()).toBe(true);
		}
		expect(order).toEqual(['viewer', 'raw', 'trust', 'delete', 'popover']);
		expect(card.closeTop()).toBe(false);
	});

	it('opening the menu closes the popover and the reverse', () => {
		const card = new CardState(platform().fake);
		card.togglePopover();
		card.toggleMenu();
		expect([card.menuOpen, card.popoverOpen]).toEqual([true, false]);
		card.togglePopover();
		expect([card.menuOpen, card.popoverOpen]).toEqual([false, true]);
	});

	it('keeps the delete dialog open with its error when the delete fails', async () => {
		const card = new CardState(platform().fake);
		card.openDelete();
		await card.confirmDelete(async () => {
			throw new Error('Could not delete notification');
		});
		expect([card.deleteOpen, card.deleteError]).toEqual([true, 'notification.deleteError']);
		await card.confirmDelete(async () => undefined);
		expect([card.deleteOpen, card.deleteError]).toEqual([false, null]);
	});

	it('copies the lines that have text', () => {
		expect(copyTextOf('2026-12-15 08:00:00 UTC', '', 'Body')).toBe('2026-12-15 08:00:00 UTC\nBody');
	});
});
