// English texts the program adds to the screens' catalog: messages of its own
// features and faults it reports. Kept apart from the base catalog, whose key
// set is fixed; the Korean file is typed against these keys.

export const en = {
	'sound.systemSound': 'System sound',
	'settings.languageKoreanDescription': 'Show Zorvi in Korean.',
	'channels.channelNotFound': 'The service has no channel with this code. Check the link or code you pasted.',
	'settings.updatedByInstaller':
		'This copy of Zorvi is updated the way it was installed: through your package manager, or by installing a newer build. Only a user-local install updates itself.',
	'shell.keepsRunningTitle': 'Zorvi keeps running',
	'shell.keepsRunningText':
		'Zorvi keeps running in the background and keeps delivering notifications. To open this window again, start Zorvi again from your applications. To quit it, choose Quit in the menu of its entry there.',
	'shell.keepsRunningOk': 'Got it'
} as const;

export type AddedKey = keyof typeof en;
