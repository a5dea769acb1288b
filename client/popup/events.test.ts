import { describe, expect, it } from 'vitest';
// The same file is read by the host's popup test, so a name changed on one
// side only fails one of the two suites.
import fixture from '../../tests/fixtures/popup-events.json';
import { PopupEvents } from './events';

describe('popup event names', () => {
	it('are the names the host emits', () => {
		expect(PopupEvents).toEqual(fixture);
	});
});
