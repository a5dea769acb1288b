import { describe, expect, it } from 'vitest';
import { accentColor, channelIcon } from './channel-appearance';

describe('appearance vocabulary', () => {
	it('falls back to tag and blue', () => {
		expect(channelIcon('bolt')).toBe('bolt');
		expect(channelIcon('Bolt')).toBe('tag');
		expect(channelIcon(null)).toBe('tag');
		expect(accentColor('teal')).toBe('#0f766e');
		expect(accentColor('toString')).toBe('#2563eb');
		expect(accentColor(undefined)).toBe('#2563eb');
	});
});
