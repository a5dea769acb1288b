// The temporary-mute choices as the choosers show them.

import type { Translate } from '$i18n';
import { MUTE_DURATION_CHOICES, nameChoiceDuration } from '$rules/channel-settings';

export function muteChoices(translate: Translate): { minutes: number; label: string }[] {
	return MUTE_DURATION_CHOICES.map((minutes) => {
		const name = nameChoiceDuration(minutes);
		return { minutes, label: translate(name.key, { count: name.count }) };
	});
}
