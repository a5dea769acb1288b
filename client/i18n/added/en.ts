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
	'shell.keepsRunningOk': 'Got it',
	'services.title': 'Services',
	'services.subtitle': 'The notification services your channels come from.',
	'services.default': 'Default service',
	'services.defaultHint': "Channel codes, short codes and this service's links are added from here.",
	'services.address': 'Service address',
	'services.change': 'Change',
	'services.check': 'Check and save',
	'services.cancel': 'Cancel',
	'services.checking': 'Checking…',
	'services.errorAddress': 'This is not a service address. Enter one such as notify.example.org.',
	'services.errorUnreachable': 'No answer from this address. Check the address and the network.',
	'services.errorCertificate':
		"This service's certificate is not one this system trusts, so Zorvi did not connect. Ask its administrator, or add its certificate authority to the system.",
	'services.errorNotService': 'Something answers at this address, but it is not a Zorvi service.',
	'services.saved': 'The default service is now {host}.',
	'services.oneChannel': '1 channel',
	'services.channels': '{count} channels',
	'services.connected': 'Connected',
	'services.connecting': 'Connecting',
	'services.reconnectingNoAnswer': 'Reconnecting: the service does not answer',
	'services.reconnectingWhy': 'Reconnecting: {reason}',
	'services.notConnected': 'Not connected',
	'services.remove': 'Remove',
	'services.removeConfirmOne': 'Remove {host} and its channel?',
	'services.removeConfirm': 'Remove {host} and its {count} channels?',
	'services.removeAction': 'Remove with channels',
	'services.removed': 'Removed {host}.',
	'services.unencrypted': 'Not encrypted',
	'services.unencryptedHint': 'This service is reached over plain http: what it delivers can be read on the way.',
	'services.importConfirm': 'This file follows channels on {hosts}. Importing it connects Zorvi to these services.',
	'services.importAction': 'Import and connect',
	'services.fromHost': 'from {host}',
	'settings.notificationCenterSection': 'Desktop notification center',
	'settings.notificationCenter': "Show notifications in the desktop's notification center",
	'settings.notificationCenterDescription':
		"Notifications go to your desktop's notification list instead of Zorvi's popup, and your desktop's do-not-disturb and app settings apply to them.",
	'settings.notificationCenterUnavailable':
		'This desktop has no notification center running, so Zorvi shows notifications in its own popup.',
	'settings.notificationCenterFailed': 'Could not change where notifications are shown.',
	'center.actionAcknowledge': 'Acknowledge',
	'inbox.title': 'All notifications',
	'inbox.searchPlaceholder': 'Search all channels',
	'inbox.filters': 'Filters',
	'inbox.unreadOnly': 'Unread only',
	'inbox.openChannel': 'Open the channel {channel}',
	'inbox.empty': 'No notifications yet',
	'inbox.emptyHint': 'Notifications from every channel will appear here.',
	'inbox.noMatches': 'No notifications match these filters.',
	'inbox.keyboardHint': 'J and K move between notifications, Enter opens, / searches, Delete deletes.'
} as const;

export type AddedKey = keyof typeof en;
