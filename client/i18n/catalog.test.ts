import { describe, expect, it } from 'vitest';
import { en as baseEn } from './base/en';
import { ko as baseKo } from './base/ko';
import { en as addedEn } from './added/en';
import { ko as addedKo } from './added/ko';
import {
	createLookup,
	durationText,
	fillPlaceholders,
	languageList,
	languageListOf,
	lookup,
	packs,
	type DurationUnit,
	type LanguagePack,
	type MessageValues
} from './catalog';

// The key lists and texts below are copied from the product's text inventory,
// not derived from the catalogs, so that a key dropped, renamed or invented in
// a catalog fails here.
const baseKeys: readonly string[] = [
	// app (13)
	'app.export',
	'app.import',
	'app.loading',
	'app.tryAgain',
	'app.copyFailed',
	'app.copy',
	'app.copied',
	'app.cancel',
	'app.close',
	'app.done',
	'app.clearInput',
	'app.openOnce',
	'app.trustOpen',
	// error (6)
	'error.notFound',
	'error.forbidden',
	'error.server',
	'error.unexpected',
	'error.backToChannels',
	'error.retry',
	// link (6)
	'link.preview',
	'link.loadPreview',
	'link.loadingPreview',
	'link.open',
	'link.previewPrivacy',
	'link.previewUnavailable',
	// settings (74)
	'settings.days',
	'settings.enableAlerts',
	'settings.globalAlertRules',
	'settings.languageDesc',
	'settings.notificationInstallRequired',
	'settings.permissionDefault',
	'settings.permissionGranted',
	'settings.permissionNotGranted',
	'settings.permissionDeniedBrowser',
	'settings.permissionDeniedNative',
	'settings.permissionUnsupported',
	'settings.preview',
	'settings.title',
	'settings.severitiesToShow',
	'settings.disabledSeveritiesDescription',
	'settings.minimumLevelDescription',
	'settings.includeDescription',
	'settings.excludeDescription',
	'settings.appPreferences',
	'settings.enableNotificationsPrompt',
	'settings.enableNotificationsQuestion',
	'settings.startup',
	'settings.launchAtStartup',
	'settings.launchAtStartupDescription',
	'settings.appUpdates',
	'settings.currentVersion',
	'settings.latestVersion',
	'settings.lastUpdateCheck',
	'settings.neverChecked',
	'settings.checkForUpdates',
	'settings.checkingForUpdates',
	'settings.updateAvailable',
	'settings.upToDate',
	'settings.downloadAndRestart',
	'settings.downloadingUpdate',
	'settings.installingUpdate',
	'settings.restartingAfterUpdate',
	'settings.updateFailed',
	'settings.updateCheckFailed',
	'settings.updateInstallFailed',
	'settings.retryUpdate',
	'settings.exactAlarmRequired',
	'settings.loadFailed',
	'settings.saveFailed',
	'settings.permissionCheckFailed',
	'settings.permissionRequestFailed',
	'settings.launchAtStartupFailed',
	'settings.exportFailed',
	'settings.importFailed',
	'settings.temporaryMuteDescription',
	'settings.activeUntil',
	'settings.allowExactAlarms',
	'settings.notNow',
	'settings.requesting',
	'settings.appearance',
	'settings.light',
	'settings.dark',
	'settings.connectionDebug',
	'settings.connectionDebugDescription',
	'settings.debug',
	'settings.debugMode',
	'settings.debugModeDescription',
	'settings.exportedChannel',
	'settings.exportedChannels',
	'settings.filter',
	'settings.importedChannel',
	'settings.importedChannels',
	'settings.language',
	'settings.languageSystemDescription',
	'settings.notifications',
	'settings.system',
	'settings.transfer',
	'settings.transferDescription',
	'settings.transferTitle',
	// sheet (14)
	'sheet.duration.15m',
	'sheet.duration.30m',
	'sheet.duration.1h',
	'sheet.duration.2h',
	'sheet.duration.3h',
	'sheet.duration.4h',
	'sheet.duration.8h',
	'sheet.duration.12h',
	'sheet.duration.1d',
	'sheet.duration.2d',
	'sheet.duration.3d',
	'sheet.duration.1w',
	'sheet.notificationSound',
	'sheet.notificationSoundDescription',
	// shell (7)
	'shell.addFirstChannel',
	'shell.noChannelsMatch',
	'shell.noChannelsYet',
	'shell.offline',
	'shell.selectChannel',
	'shell.selectChannelDesc',
	'shell.tryAnotherSearch',
	// channel (108)
	'channel.actions',
	'channel.chooseAction',
	'channel.markAsRead',
	'channel.notSubscribed',
	'channel.notSubscribedDescription',
	'channel.returnToChannels',
	'channel.loadHistoryFailed',
	'channel.markReadFailed',
	'channel.muteFailed',
	'channel.unsubscribeFailed',
	'channel.deleteNotificationFailed',
	'channel.searchFailed',
	'channel.syncFailed',
	'channel.searchResults',
	'channel.searching',
	'channel.displayRulesPlayground',
	'channel.closeDisplayRulesPlayground',
	'channel.templateInput',
	'channel.sampleNotification',
	'channel.noSampleNotifications',
	'channel.preview',
	'channel.playgroundHelp',
	'channel.phraseColors',
	'channel.phraseColorsDescription',
	'channel.addHighlight',
	'channel.highlight',
	'channel.highlightDescription',
	'channel.closeHighlightEditor',
	'channel.phrase',
	'channel.examples',
	'channel.color',
	'channel.enabled',
	'channel.enabledDescription',
	'channel.regexPattern',
	'channel.regexPatternDescription',
	'channel.saveHighlight',
	'channel.text',
	'channel.regex',
	'channel.expectedNotification',
	'channel.expectedNotificationDescription',
	'channel.expectedDeviceOnly',
	'channel.unreadReminderDeviceOnly',
	'channel.expectedFutureDate',
	'channel.closeExpectedEditor',
	'channel.ruleName',
	'channel.ruleNamePlaceholder',
	'channel.ruleEnabled',
	'channel.ruleEnabledDescription',
	'channel.schedule',
	'channel.weekly',
	'channel.date',
	'channel.noDate',
	'channel.everyDay',
	'channel.noDays',
	'channel.activeDays',
	'channel.expectedDays',
	'channel.evaluateAt',
	'channel.lookBack',
	'channel.unit',
	'channel.minutesUnit',
	'channel.hoursUnit',
	'channel.daysUnit',
	'channel.minimumNotifications',
	'channel.maximumNotifications',
	'channel.noLimit',
	'channel.keywords',
	'channel.expectedKeywordsDescription',
	'channel.systemAlert',
	'channel.systemAlertDescription',
	'channel.markMatchedRead',
	'channel.markMatchedReadDescription',
	'channel.saveRule',
	'channel.subscribe',
	'channel.appearance',
	'channel.appearanceDescription',
	'channel.soundSheetDescription',
	'channel.useGlobalSound',
	'channel.clearSearch',
	'channel.day.fri',
	'channel.day.mon',
	'channel.day.sat',
	'channel.day.sun',
	'channel.day.thu',
	'channel.day.tue',
	'channel.day.wed',
	'channel.dayShort.fri',
	'channel.dayShort.mon',
	'channel.dayShort.sat',
	'channel.dayShort.sun',
	'channel.dayShort.thu',
	'channel.dayShort.tue',
	'channel.dayShort.wed',
	'channel.fetchingLatestMessages',
	'channel.newMessagesWillAppear',
	'channel.noMessages',
	'channel.noNotifications',
	'channel.noNotificationsSearch',
	'channel.notifications',
	'channel.pullToRefresh',
	'channel.releaseToRefresh',
	'channel.scrollToTop',
	'channel.searchPlaceholder',
	'channel.settings',
	'channel.subscribeFailed',
	'channel.today',
	'channel.unreadCount',
	'channel.untitled',
	'channel.waitingForFirstNotification',
	// channelSettings (144)
	'channelSettings.addExpected',
	'channelSettings.addHighlight',
	'channelSettings.allowUrgent',
	'channelSettings.allowUrgentHint',
	'channelSettings.alwaysUrgent',
	'channelSettings.alwaysUrgentHint',
	'channelSettings.automatic',
	'channelSettings.backToChannel',
	'channelSettings.blankBody',
	'channelSettings.blankTitle',
	'channelSettings.bodyTemplate',
	'channelSettings.channelAccent',
	'channelSettings.channelIcon',
	'channelSettings.channelManagement',
	'channelSettings.channelNotificationSound',
	'channelSettings.channelSectionSubtitle',
	'channelSettings.channelSectionTitle',
	'channelSettings.channelTitle',
	'channelSettings.conflictBeforeSave',
	'channelSettings.copySubscriptionLink',
	'channelSettings.creatingQr',
	'channelSettings.currentValue',
	'channelSettings.debugMode',
	'channelSettings.debugModeHint',
	'channelSettings.deleteHighlightRule',
	'channelSettings.displayAndFilters',
	'channelSettings.docs',
	'channelSettings.enableExpectedRules',
	'channelSettings.enableReminders',
	'channelSettings.enabled',
	'channelSettings.end',
	'channelSettings.example',
	'channelSettings.excludedKeywords',
	'channelSettings.expectedNotifications',
	'channelSettings.expectedNotificationsHint',
	'channelSettings.externalConflict',
	'channelSettings.ruleChanged',
	'channelSettings.favorite',
	'channelSettings.favoriteHint',
	'channelSettings.hideChannelCode',
	'channelSettings.highlightColor',
	'channelSettings.highlightPhrase',
	'channelSettings.highlightRuleLabel',
	'channelSettings.highlightRules',
	'channelSettings.highlightRulesHint',
	'channelSettings.invalidJson',
	'channelSettings.loading',
	'channelSettings.minRingLevel',
	'channelSettings.mute',
	'channelSettings.muteHint',
	'channelSettings.noExpectedRules',
	'channelSettings.noHighlightRules',
	'channelSettings.noLongerSubscribed',
	'channelSettings.notificationSound',
	'channelSettings.notificationsSectionSubtitle',
	'channelSettings.notificationsSectionTitle',
	'channelSettings.onePerLine',
	'channelSettings.phraseOrPattern',
	'channelSettings.playground',
	'channelSettings.previewSound',
	'channelSettings.qrAlt',
	'channelSettings.qrCode',
	'channelSettings.qrDescription',
	'channelSettings.closeQr',
	'channelSettings.qrFailed',
	'channelSettings.regex',
	'channelSettings.reload',
	'channelSettings.reminderInterval',
	'channelSettings.revealChannelCode',
	'channelSettings.requiredKeywords',
	'channelSettings.retryLoad',
	'channelSettings.ringBuffered',
	'channelSettings.ringBufferedHint',
	'channelSettings.ringSeverities',
	'channelSettings.sampleJson',
	'channelSettings.sampleMustBeObject',
	'channelSettings.save',
	'channelSettings.saved',
	'channelSettings.saving',
	'channelSettings.scheduleDays',
	'channelSettings.scheduleEnabled',
	'channelSettings.scheduleSectionSubtitle',
	'channelSettings.scheduleSectionTitle',
	'channelSettings.start',
	'channelSettings.subscriptionLink',
	'channelSettings.systemNotifications',
	'channelSettings.systemNotificationsHint',
	'channelSettings.templateMissingHint',
	'channelSettings.templateSyntaxPrefix',
	'channelSettings.templateSyntaxSuffix',
	'channelSettings.temporaryMute',
	'channelSettings.temporaryMuteActive',
	'channelSettings.temporaryMuteOff',
	'channelSettings.title',
	'channelSettings.titleTemplate',
	'channelSettings.unreadReminders',
	'channelSettings.unreadRemindersHint',
	'channelSettings.clearHistory',
	'channelSettings.loadFailed',
	'channelSettings.saveFailed',
	'channelSettings.exactAlarmFailed',
	'channelSettings.clearHistoryFailed',
	'channelSettings.unsubscribeFailed',
	'channelSettings.clearHistoryConfirm',
	'channelSettings.clearHistoryConfirmHint',
	'channelSettings.clearHistoryHint',
	'channelSettings.clearHistorySuccess',
	'channelSettings.clearHistoryTitle',
	'channelSettings.clearingHistory',
	'channelSettings.unsubscribe',
	'channelSettings.unsubscribeConfirm',
	'channelSettings.unsubscribeConfirmHint',
	'channelSettings.unsubscribeHint',
	'channelSettings.unsubscribeTitle',
	'channelSettings.unsubscribing',
	'channelSettings.chooseSound',
	'channelSettings.icon.tag',
	'channelSettings.icon.notifications_active',
	'channelSettings.icon.notifications',
	'channelSettings.icon.campaign',
	'channelSettings.icon.bolt',
	'channelSettings.icon.bug_report',
	'channelSettings.icon.shopping_bag',
	'channelSettings.icon.support_agent',
	'channelSettings.icon.work',
	'channelSettings.icon.construction',
	'channelSettings.icon.cloud',
	'channelSettings.icon.security',
	'channelSettings.icon.favorite',
	'channelSettings.icon.shield',
	'channelSettings.icon.error',
	'channelSettings.icon.sync',
	'channelSettings.accent.blue',
	'channelSettings.accent.slate',
	'channelSettings.accent.emerald',
	'channelSettings.accent.amber',
	'channelSettings.accent.rose',
	'channelSettings.accent.violet',
	'channelSettings.accent.cyan',
	'channelSettings.accent.teal',
	'channelSettings.accent.lime',
	'channelSettings.accent.orange',
	'channelSettings.accent.pink',
	'channelSettings.accent.indigo',
	// channels (34)
	'channels.addChannel',
	'channels.adding',
	'channels.appearance',
	'channels.channelInputPlaceholder',
	'channels.channelLinkOrCode',
	'channels.chooseTemporaryMute',
	'channels.clearChannelLinkOrCode',
	'channels.clearDisplayName',
	'channels.customize',
	'channels.displayName',
	'channels.hideCustomize',
	'channels.optionalIconAccent',
	'channels.titleOptional',
	'channels.enterCodeDescription',
	'channels.add',
	'channels.allCaughtUp',
	'channels.cameraUnavailable',
	'channels.clearSearch',
	'channels.closeAddChannel',
	'channels.closeAddMenu',
	'channels.closeQrScanner',
	'channels.enterCode',
	'channels.noChannelsSearch',
	'channels.noNotifications',
	'channels.noUnreadSearch',
	'channels.qrUnavailable',
	'channels.qrVideoPreview',
	'channels.scanQr',
	'channels.searchPlaceholder',
	'channels.subscribedWillAppear',
	'channels.unreadWillAppear',
	'channels.loadFailed',
	'channels.refreshFailed',
	'channels.addFailed',
	// dialog (8)
	'dialog.closeWithoutSaving',
	'dialog.discard',
	'dialog.discardChanges',
	'dialog.keepEditing',
	'dialog.saveAndClose',
	'dialog.saveChangesBeforeClosing',
	'dialog.saveOrCloseWithoutSaving',
	'dialog.unsavedSettings',
	// duration (10)
	'duration.day',
	'duration.days',
	'duration.hour',
	'duration.hours',
	'duration.minute',
	'duration.minutes',
	'duration.month',
	'duration.months',
	'duration.week',
	'duration.weeks',
	// expected (21)
	'expected.alertWhenMissing',
	'expected.date',
	'expected.dayForRule',
	'expected.days',
	'expected.defaultName',
	'expected.deleteRule',
	'expected.keywords',
	'expected.lookbackMinutes',
	'expected.markMatchesRead',
	'expected.maximumCount',
	'expected.minimumCount',
	'expected.noMaximum',
	'expected.ruleDays',
	'expected.ruleLabel',
	'expected.ruleName',
	'expected.ruleNameLabel',
	'expected.scheduleType',
	'expected.specificDate',
	'expected.weekly',
	'expected.windowEnd',
	'expected.windowStart',
	// linkTrust (3)
	'linkTrust.thisDomain',
	'linkTrust.title',
	'linkTrust.description',
	// notification (36)
	'notification.copyNotification',
	'notification.rawData',
	'notification.rawDataTitle',
	'notification.rawDataDialog',
	'notification.closeRawData',
	'notification.copyRawData',
	'notification.data',
	'notification.attachments',
	'notification.delete',
	'notification.deleteError',
	'notification.deleteHint',
	'notification.deleteTitle',
	'notification.deleting',
	'notification.downloadAttachment',
	'notification.fallbackTitle',
	'notification.fullImageRetry',
	'notification.imagePrivacy',
	'notification.images',
	'notification.loadImagePreview',
	'notification.loadImagePreviews',
	'notification.menu',
	'notification.nextImage',
	'notification.offlineImage',
	'notification.previousImage',
	'notification.unread',
	'notification.unsafeFileConfirm',
	'notification.closeImageViewer',
	'notification.downloadImage',
	'notification.forceHide',
	'notification.forceShow',
	'notification.imageGestureArea',
	'notification.imageViewerDialog',
	'notification.level',
	'notification.openImage',
	'notification.silent',
	'notification.urgentRequest',
	// update (4)
	'update.title',
	'update.description',
	'update.later',
	'update.skipVersion',
	// state (2)
	'state.active',
	'state.off',
	// appearance (9)
	'appearance.choose',
	'appearance.title',
	'appearance.description',
	'appearance.close',
	'appearance.icon',
	'appearance.accent',
	'appearance.iconLabel',
	'appearance.accentLabel',
	'appearance.automaticDescription',
	// sound (22)
	'sound.default.label',
	'sound.default.description',
	'sound.bell_notification.label',
	'sound.bell_notification.description',
	'sound.sci_fi_click.label',
	'sound.sci_fi_click.description',
	'sound.software_interface_start.label',
	'sound.software_interface_start.description',
	'sound.message_pop_alert.label',
	'sound.message_pop_alert.description',
	'sound.happy_bells_notification.label',
	'sound.happy_bells_notification.description',
	'sound.sci_fi_confirmation.label',
	'sound.sci_fi_confirmation.description',
	'sound.positive_notification.label',
	'sound.positive_notification.description',
	'sound.interface_hint_notification.label',
	'sound.interface_hint_notification.description',
	'sound.digital_quick_tone.label',
	'sound.digital_quick_tone.description',
	'sound.magic_notification_ring.label',
	'sound.magic_notification_ring.description',
	// highlightColor (6)
	'highlightColor.yellow',
	'highlightColor.emerald',
	'highlightColor.sky',
	'highlightColor.rose',
	'highlightColor.violet',
	'highlightColor.orange',
	// linkPreview (1)
	'linkPreview.fallback',
	// nav (7)
	'nav.all',
	'nav.back',
	'nav.channels',
	'nav.favorite',
	'nav.refresh',
	'nav.settings',
	'nav.unread',
	// debug (8)
	'debug.connectionLabel',
	'debug.moveConnectionOverlay',
	'debug.moveHint',
	'debug.copy',
	'debug.copied',
	'debug.copyFailed',
	'debug.copiedAnnouncement',
	'debug.copyFailedAnnouncement',
	// severity (3)
	'severity.critical',
	'severity.info',
	'severity.warning'
];

const packKeys: readonly string[] = [
	// app (9)
	'app.message',
	'app.unknownError',
	'app.saved',
	'app.feedback',
	'app.delete',
	'app.docs',
	'app.playground',
	'app.link',
	'app.copyLink',
	// popup (3)
	'popup.title',
	'popup.openChannel',
	'popup.dismiss',
	// nav (3)
	'nav.unfavorite',
	'nav.favoriteChannel',
	'nav.unfavoriteChannel',
	// channel (97)
	'channel.subscribed',
	'channel.unsubscribed',
	'channel.subscribing',
	'channel.unsubscribing',
	'channel.unsubscribeConfirm',
	'channel.invalidIdTitle',
	'channel.invalidIdBody',
	'channel.manualRequired',
	'channel.markedRead',
	'channel.temporaryMuteCleared',
	'channel.temporaryMuteUpdated',
	'channel.temporaryMuteFailed',
	'channel.hideSystemNotification',
	'channel.muteSilent',
	'channel.temporaryMute',
	'channel.onlyShowDuringSchedule',
	'channel.exactAlarmPermission',
	'channel.exactAlarmUnsupported',
	'channel.exactAlarmReturn',
	'channel.exactAlarmOpenFailed',
	'channel.chooseFutureDate',
	'channel.futureDateRequired',
	'channel.saveFailed',
	'channel.persistFailed',
	'channel.globalSound',
	'channel.info',
	'channel.displayTitle',
	'channel.enterName',
	'channel.clearName',
	'channel.link',
	'channel.showLink',
	'channel.hideLink',
	'channel.showChannelLink',
	'channel.hideChannelLink',
	'channel.showQr',
	'channel.copy',
	'channel.chooseIconAccentAuto',
	'channel.closeActions',
	'channel.unsubscribe',
	'channel.unsubscribeFromChannel',
	'channel.refreshingNotifications',
	'channel.loadingNotifications',
	'channel.globalHiddenActive',
	'channel.globalHiddenBlocks',
	'channel.globalScheduleBlocks',
	'channel.globalMuteBlocks',
	'channel.globalUrgentOffBlocks',
	'channel.globalUrgentMutedBlocks',
	'channel.usesGlobalSettings',
	'channel.override',
	'channel.urgentAlertsDescription',
	'channel.scheduleDescription',
	'channel.bufferedDescription',
	'channel.days',
	'channel.startTime',
	'channel.endTime',
	'channel.expectedNotifications',
	'channel.expectedNotificationsDescription',
	'channel.unreadReminders',
	'channel.unreadRemindersDescription',
	'channel.unreadReminderInterval',
	'channel.exactAlarmRequired',
	'channel.exactAlarmDescription',
	'channel.openPermissionSettings',
	'channel.noExpectedRules',
	'channel.addExpectedNotification',
	'channel.displayRules',
	'channel.titleTemplate',
	'channel.bodyTemplate',
	'channel.displayRulesTitleHelp',
	'channel.displayRulesBodyHelp',
	'channel.filterSeverityDescription',
	'channel.minimumLevelDescription',
	'channel.includeDescription',
	'channel.excludeDescription',
	'channel.noHighlightRules',
	'channel.qr',
	'channel.qrCode',
	'channel.qrDescription',
	'channel.closeQr',
	'channel.generatingQr',
	'channel.qrFailed',
	'channel.qrAlt',
	'channel.noSampleNotificationsDescription',
	'channel.clearRuleName',
	'channel.weekdays',
	'channel.weekend',
	'channel.countsBefore',
	'channel.expectedRuleSummary',
	'channel.expectedRuleEditorSummary',
	'channel.onDate',
	'channel.onSelectedDays',
	'channel.clearPhrase',
	'channel.useChannelId',
	'channel.inputMustBeJsonObject',
	'channel.invalidJson',
	'channel.headerSettings',
	// channels (19)
	'channels.endOfList',
	'channels.refreshing',
	'channels.releaseToRefresh',
	'channels.pullToRefresh',
	'channels.manualInput',
	'channels.switchCamera',
	'channels.flip',
	'channels.qrStarting',
	'channels.qrUnsupported',
	'channels.cameraApiUnavailable',
	'channels.cameraPermissionDenied',
	'channels.videoNotReady',
	'channels.canvasUnavailable',
	'channels.pointCamera',
	'channels.preparingCamera',
	'channels.cameraReady',
	'channels.waitingForCamera',
	'channels.openingCamera',
	'channels.selectIcon',
	// settings (22)
	'settings.languageEnglishDescription',
	'settings.hideSystemNotification',
	'settings.hideSystemNotificationDescription',
	'settings.muteSilent',
	'settings.muteSilentDescription',
	'settings.notificationSound',
	'settings.temporaryMute',
	'settings.allowUrgentAlerts',
	'settings.allowUrgentAlertsDescription',
	'settings.onlyShowDuringSchedule',
	'settings.onlyShowDuringScheduleDescription',
	'settings.showOnceWhenQuietEnds',
	'settings.showOnceWhenQuietEndsDescription',
	'settings.start',
	'settings.end',
	'settings.dayLabel',
	'settings.minimumLevel',
	'settings.include',
	'settings.exclude',
	'settings.exportJson',
	'settings.importJson',
	'settings.savedToDownloads',
	// sheet (9)
	'sheet.temporaryMuteDescription',
	'sheet.temporaryMute',
	'sheet.temporaryMuteDuration',
	'sheet.off',
	'sheet.duration.2w',
	'sheet.duration.3w',
	'sheet.duration.1mo',
	'sheet.duration.2mo',
	'sheet.duration.3mo',
	// color (14)
	'color.blue',
	'color.slate',
	'color.emerald',
	'color.amber',
	'color.rose',
	'color.violet',
	'color.cyan',
	'color.teal',
	'color.lime',
	'color.orange',
	'color.pink',
	'color.indigo',
	'color.yellow',
	'color.sky',
	// time (6)
	'time.minute',
	'time.minutes',
	'time.hour',
	'time.hours',
	'time.day',
	'time.days',
	// notification (3)
	'notification.imageViewer',
	'notification.downloadStarted',
	'notification.downloadFailed'
];

const quotedTexts: ReadonlyArray<readonly [key: string, en: string, ko: string | null]> = [
	['error.notFound', 'This channel or page does not exist.', '이 채널 또는 페이지가 존재하지 않습니다.'],
	['error.forbidden', 'You do not have access to this page.', '이 페이지에 접근할 권한이 없습니다.'],
	['error.server', 'Something went wrong on our end.', '서비스에서 문제가 발생했습니다.'],
	['error.unexpected', 'An unexpected error occurred.', '예기치 않은 오류가 발생했습니다.'],
	['app.unknownError', 'unknown error', '알 수 없는 오류'],
	['app.copyFailed', 'Could not copy.', '복사하지 못했습니다.'],
	['channels.loadFailed', 'Could not load channels.', '채널을 불러오지 못했습니다.'],
	['channels.refreshFailed', 'Could not refresh channels.', '채널을 새로고침하지 못했습니다.'],
	['channels.addFailed', 'Could not add this channel.', '이 채널을 추가하지 못했습니다.'],
	['channel.subscribeFailed', 'Subscribe failed', '구독 실패'],
	['channel.loadHistoryFailed', 'Could not load notification history.', '알림 기록을 불러오지 못했습니다.'],
	['channel.syncFailed', 'Could not refresh notification history.', '알림 기록을 새로고침하지 못했습니다.'],
	['channel.markReadFailed', 'Could not mark notifications as read.', '알림을 읽음으로 표시하지 못했습니다.'],
	['channel.searchFailed', 'Could not search notification history.', '알림 기록을 검색하지 못했습니다.'],
	['channel.deleteNotificationFailed', 'Could not delete this notification.', '이 알림을 삭제하지 못했습니다.'],
	['channel.unsubscribeFailed', 'Could not unsubscribe from this channel.', '이 채널의 구독을 해제하지 못했습니다.'],
	['channelSettings.noLongerSubscribed', 'Channel is no longer subscribed', '더 이상 구독 중인 채널이 아닙니다'],
	[
		'channelSettings.conflictBeforeSave',
		'Settings changed in another tab or window. Reload before saving.',
		'다른 탭이나 창에서 설정이 변경되었습니다. 저장하기 전에 새로고침하세요.'
	],
	['channelSettings.saveFailed', 'Could not save channel settings.', '채널 설정을 저장하지 못했습니다.'],
	['settings.saveFailed', 'Could not save settings.', '설정을 저장하지 못했습니다.'],
	['settings.importFailed', 'Could not import settings.', '설정을 가져오지 못했습니다.'],
	['settings.exportFailed', 'Could not export settings.', '설정을 내보내지 못했습니다.'],
	['settings.updateCheckFailed', 'Could not check for updates.', '업데이트를 확인하지 못했습니다.'],
	['settings.launchAtStartupFailed', 'Could not update launch at startup.', '시작 시 실행 설정을 변경하지 못했습니다.'],
	['link.previewUnavailable', 'Link preview unavailable.', '링크 미리보기를 사용할 수 없습니다.'],
	['channel.invalidIdTitle', 'Invalid channel ID', '잘못된 채널 ID'],
	[
		'channel.invalidIdBody',
		'Enter a 32-character hex channel ID (e.g. from a QR code).',
		'32자 16진수 채널 ID를 입력하세요. 예: QR 코드에서 가져온 ID'
	],
	[
		'channel.manualRequired',
		'Enter a channel link, code, or short code.',
		'채널 링크, 코드 또는 짧은 코드를 입력하세요.'
	],
	['channel.subscribed', 'Subscribed #{channelCode}', '#{channelCode} 구독함'],
	['channel.unsubscribed', 'Unsubscribed #{channelCode}', '#{channelCode} 구독 해제함'],
	['channel.unsubscribeConfirm', 'Unsubscribe from #{channelCode}?', '#{channelCode} 구독을 해제할까요?'],
	['channel.unreadCount', 'Unread {count}', '안 읽음 {count}개'],
	['channel.untitled', 'Untitled Channel', '제목 없는 채널'],
	['channel.waitingForFirstNotification', 'Waiting for first notification', '첫 알림 대기 중'],
	['notification.fallbackTitle', 'Notification', '알림'],
	['notification.level', 'Level {level}', '레벨 {level}'],
	['notification.silent', 'Silent', '무음'],
	['notification.urgentRequest', 'Urgent request', '긴급 요청'],
	[
		'notification.deleteHint',
		'This removes the notification from this device. It cannot be undone.',
		'이 기기에서 알림을 삭제합니다. 이 작업은 되돌릴 수 없습니다.'
	],
	[
		'notification.unsafeFileConfirm',
		'Potentially unsafe file. Select it again to open.',
		'위험할 수 있는 파일입니다. 열려면 다시 선택하세요.'
	],
	['severity.critical', 'Critical', '긴급'],
	['severity.warning', 'Warning', '경고'],
	['severity.info', 'Info', '정보'],
	['popup.title', 'Zorvi notification', 'Zorvi 알림'],
	['popup.openChannel', 'Open {channel}', '{channel} 열기'],
	['popup.dismiss', 'Dismiss notification', '알림 닫기'],
	['update.title', 'Zorvi update available', 'Zorvi 업데이트가 있습니다'],
	[
		'update.description',
		'Version {version} is ready to download and install.',
		'버전 {version}을 다운로드하고 설치할 수 있습니다.'
	],
	['linkTrust.title', 'Trust this domain?', '이 도메인을 신뢰할까요?'],
	[
		'linkTrust.description',
		'You are about to open {domain}. Only trust domains you recognize.',
		'{domain}을(를) 열려고 합니다. 알고 있는 도메인만 신뢰하세요.'
	],
	[
		'settings.languageDesc',
		'Choose system language or a fixed language.',
		'시스템 언어를 따르거나 고정 언어를 선택하세요.'
	],
	[
		'settings.languageSystemDescription',
		'Use the device language when it is supported.',
		'지원되는 경우 기기 언어를 사용합니다.'
	],
	[
		'settings.connectionDebugDescription',
		'Show live WebSocket state above every screen.',
		'모든 화면 위에 실시간 WebSocket 상태를 표시합니다.'
	],
	[
		'settings.debugModeDescription',
		'Show raw payload data in notification detail screens.',
		'알림 상세 화면에 원본 페이로드 데이터를 표시합니다.'
	],
	// Names the sign-in of this desktop, not that of another operating system.
	[
		'settings.launchAtStartupDescription',
		'Start Zorvi in the background when you sign in.',
		'로그인하면 Zorvi을 백그라운드에서 시작합니다.'
	],
	[
		'settings.transferDescription',
		'Save subscriptions, titles, favorites, styles, notification rules, and language preference as a JSON file, or restore them from another app or browser.',
		'이 기기의 구독, 제목, 고정, 스타일, 알림 규칙, 언어 설정을 JSON 파일로 저장하거나 다른 앱/웹에서 복원합니다.'
	],
	[
		'settings.permissionGranted',
		'Show notifications when the app is not active.',
		'앱이 활성 상태가 아닐 때 시스템 알림을 표시합니다.'
	],
	[
		'settings.enableNotificationsPrompt',
		'Enable notifications to receive alerts when zorvi is not active.',
		'zorvi이 활성 상태가 아닐 때 알림을 받으려면 알림을 사용하세요.'
	],
	['settings.importedChannels', 'Imported {count} channels', '채널 {count}개를 가져왔습니다'],
	['duration.minute', '{count} minute', '{count}분'],
	['duration.minutes', '{count} minutes', '{count}분'],
	['update.skipVersion', 'Skip this version', '이 버전 건너뛰기'],
	['update.later', 'Later', '나중에'],
	['settings.appUpdates', 'App updates', '앱 업데이트'],
	['settings.currentVersion', 'Current version', '현재 버전'],
	['settings.latestVersion', 'Latest version', '최신 버전'],
	['settings.lastUpdateCheck', 'Last checked', '마지막 확인'],
	['settings.neverChecked', 'Not checked yet', '아직 확인하지 않음'],
	['settings.checkForUpdates', 'Check for updates', '업데이트 확인'],
	['settings.checkingForUpdates', 'Checking…', '확인 중…'],
	['settings.updateAvailable', 'A new version is available.', '새 버전을 사용할 수 있습니다.'],
	['settings.upToDate', 'Zorvi is up to date.', 'Zorvi이 최신 버전입니다.'],
	['settings.downloadAndRestart', 'Update and restart', '업데이트 후 재시작'],
	['settings.downloadingUpdate', 'Downloading update…', '업데이트 다운로드 중…'],
	['settings.installingUpdate', 'Installing update…', '업데이트 설치 중…'],
	['settings.restartingAfterUpdate', 'Restarting Zorvi…', 'Zorvi 재시작 중…'],
	['settings.updateFailed', 'Update failed', '업데이트 실패'],
	['settings.updateInstallFailed', 'Could not install the update.', '업데이트를 설치하지 못했습니다.'],
	['settings.retryUpdate', 'Try again', '다시 시도'],
	['sound.default.label', 'Default', '기본값'],
	['sound.bell_notification.label', 'Bell Notification', '벨 알림'],
	['sound.sci_fi_click.label', 'Sci-Fi Click', 'SF 클릭'],
	['sound.software_interface_start.label', 'Interface Start', '인터페이스 시작'],
	['sound.message_pop_alert.label', 'Message Pop', '메시지 팝'],
	['sound.happy_bells_notification.label', 'Happy Bells', '해피 벨'],
	['sound.sci_fi_confirmation.label', 'Sci-Fi Confirmation', 'SF 확인'],
	['sound.positive_notification.label', 'Positive Notification', '긍정 알림'],
	['sound.interface_hint_notification.label', 'Interface Hint', '인터페이스 힌트'],
	['sound.digital_quick_tone.label', 'Digital Quick Tone', '디지털 퀵 톤'],
	['sound.magic_notification_ring.label', 'Magic Notification Ring', '매직 알림 링'],
	['sound.default.description', 'Use the platform default notification sound.', null],
	['sound.bell_notification.description', 'Short bright bell.', null],
	['sound.sci_fi_click.description', 'Dry high-tech click.', null],
	['sound.software_interface_start.description', 'Soft interface chime.', null],
	['sound.message_pop_alert.description', 'Rounded pop alert.', null],
	['sound.happy_bells_notification.description', 'Warm bell pair.', null],
	['sound.sci_fi_confirmation.description', 'Short futuristic confirmation tone.', null],
	['sound.positive_notification.description', 'Friendly success-style ping.', null],
	['sound.interface_hint_notification.description', 'Light UI hint tone.', null],
	['sound.digital_quick_tone.description', 'Tight digital alert.', null],
	['sound.magic_notification_ring.description', 'Airy piano-like ring.', null],
	['channel.expectedFutureDate', 'Choose a date and evaluation time in the future.', null],
	['settings.activeUntil', 'Active until {time}', null],
	[
		'channelSettings.templateMissingHint',
		'Missing paths and unknown functions render blank. default applies only to missing or null values.',
		null
	]
];

const placeholderNames = new Set([
	'count',
	'channelCode',
	'channel',
	'name',
	'domain',
	'url',
	'level',
	'index',
	'icon',
	'accent',
	'message',
	'time',
	'version',
	'value',
	'date',
	'day',
	'rule',
	'sound',
	'lookback',
	'schedule',
	'window',
	'title'
]);

const countKeys = (key: string) =>
	key.startsWith('duration.') ||
	key.startsWith('time.') ||
	[
		'channel.unreadCount',
		'settings.exportedChannel',
		'settings.exportedChannels',
		'settings.importedChannel',
		'settings.importedChannels',
		'notification.loadImagePreviews'
	].includes(key);

const layers = [
	{ name: 'base catalog', keys: baseKeys, en: baseEn, ko: baseKo },
	{ name: 'language packs', keys: packKeys, en: packs.en.translations, ko: packs.ko.translations }
];

function namesIn(text: string): string[] {
	return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1] ?? '').sort();
}

describe('catalogs', () => {
	it('the fixtures list 546 base keys and 185 pack keys, none twice', () => {
		expect([baseKeys.length, new Set(baseKeys).size]).toEqual([546, 546]);
		expect([packKeys.length, new Set(packKeys).size]).toEqual([185, 185]);
	});

	for (const layer of layers) {
		it(`the ${layer.name} holds exactly the listed keys in both languages`, () => {
			const expected = [...layer.keys].sort();
			expect(Object.keys(layer.en).sort()).toEqual(expected);
			expect(Object.keys(layer.ko).sort()).toEqual(expected);
		});

		it(`every text of the ${layer.name} has the same placeholders in both languages`, () => {
			for (const key of layer.keys) {
				const english = layer.en[key as keyof typeof layer.en] as string;
				const korean = layer.ko[key as keyof typeof layer.ko] as string;
				expect(english.trim(), key).not.toBe('');
				expect(korean.trim(), key).not.toBe('');
				expect(namesIn(korean), key).toEqual(namesIn(english));
				for (const name of namesIn(english)) expect(placeholderNames, key).toContain(name);
				if (countKeys(key)) expect(namesIn(english), key).toContain('count');
			}
		});
	}

	it('the added texts: the same keys and placeholders in both languages, none in another layer', () => {
		expect(Object.keys(addedKo).sort()).toEqual(Object.keys(addedEn).sort());
		for (const [key, english] of Object.entries<string>(addedEn)) {
			const korean = addedKo[key as keyof typeof addedKo];
			expect(english.trim(), key).not.toBe('');
			expect(korean.trim(), key).not.toBe('');
			expect(namesIn(korean), key).toEqual(namesIn(english));
			expect(lookup('en', key), key).toBe(english);
			expect(lookup('ko', key), key).toBe(korean);
		}
		const elsewhere = new Set([...Object.keys(baseEn), ...Object.keys(packs.en.translations)]);
		expect(Object.keys(addedEn).filter((key) => elsewhere.has(key))).toEqual([]);
	});

	it('no key is in both the base catalog and the packs', () => {
		const packKeySet = new Set(Object.keys(packs.en.translations));
		expect(Object.keys(baseEn).filter((key) => packKeySet.has(key))).toEqual([]);
	});

	it('the packs carry their labels', () => {
		expect(languageList).toEqual([
			{ code: 'en', label: 'English', nativeLabel: 'English' },
			{ code: 'ko', label: 'Korean', nativeLabel: '한국어' }
		]);
	});

	it('the given texts are used word for word', () => {
		for (const [key, english, korean] of quotedTexts) {
			expect(lookup('en', key), key).toBe(english);
			if (korean !== null) expect(lookup('ko', key), key).toBe(korean);
		}
	});

	it('no text names another operating system or credits an outside sound library', () => {
		const texts = layers.flatMap((layer) => [...Object.values<string>(layer.en), ...Object.values<string>(layer.ko)]);
		expect(texts.filter((text) => /windows|mixkit/i.test(text))).toEqual([]);
	});
});

describe('lookup', () => {
	const pack = (translations: Record<string, string>): LanguagePack => ({
		label: 'x',
		nativeLabel: 'x',
		translations
	});
	const layered = createLookup({
		base: { en: { a: 'base en a', b: 'base en b' }, ko: { a: 'base ko a' } },
		packs: {
			en: pack({ p: 'pack en p', q: 'pack en q' }),
			ko: pack({ b: 'pack ko b', p: 'pack ko p' })
		}
	});

	const cases: ReadonlyArray<readonly [language: string, key: string, expected: string]> = [
		['ko', 'a', 'base ko a'],
		['KO-kr', 'a', 'base ko a'],
		['en', 'a', 'base en a'],
		['fr', 'a', 'base en a'],
		// The English base text wins over the Korean pack.
		['ko', 'b', 'base en b'],
		['ko', 'p', 'pack ko p'],
		['ko', 'q', 'pack en q'],
		['fr', 'p', 'pack en p'],
		['ko', 'missing.key', 'missing.key'],
		['en', 'constructor', 'constructor'],
		['en', '__proto__', '__proto__'],
		['constructor', 'p', 'pack en p']
	];
	for (const [language, key, expected] of cases) {
		it(`${language} ${key} gives "${expected}"`, () => {
			expect(layered(language, key)).toBe(expected);
		});
	}

	it('fills the placeholders of texts from every layer and of the key itself', () => {
		const filled = createLookup({
			base: { en: { base: 'base {count}' }, ko: {} },
			packs: { en: pack({ pack: 'pack {count}' }) }
		});
		expect(['base', 'pack', 'key {count}'].map((key) => filled('ko', key, { count: 2 }))).toEqual([
			'base 2',
			'pack 2',
			'key 2'
		]);
	});

	it('reads the real catalogs in both languages', () => {
		expect(lookup('en', 'channel.unreadCount', { count: 3 })).toBe('Unread 3');
		expect(lookup('en', 'channel.unreadCount')).toBe('Unread {count}');
		expect(lookup('ko', 'popup.openChannel', { channel: 'Ops' })).toBe('Ops 열기');
		expect(lookup('ko-KR', 'channel.unreadCount', { count: 3 })).toBe('안 읽음 3개');
		expect(lookup('ko', 'no.such.key')).toBe('no.such.key');
	});
});

describe('placeholders', () => {
	const cases: ReadonlyArray<readonly [text: string, values: MessageValues, expected: string]> = [
		['Unread {count}', { count: 3 }, 'Unread 3'],
		['Unread {count}', {}, 'Unread {count}'],
		['Unread {count}', { count: null }, 'Unread {count}'],
		['Unread {count}', { count: undefined }, 'Unread {count}'],
		['Unread {count}', { count: 0 }, 'Unread 0'],
		['{a}{b}{a}', { a: 'x', b: false }, 'xfalsex'],
		['{big_1}', { big_1: 7n }, '7'],
		['{{title}}', { title: 'T' }, '{T}'],
		['{{title}}', {}, '{{title}}'],
		['{a b} {a-b} {ä} {}', { 'a b': 1, 'a-b': 2, ä: 3, '': 4 }, '{a b} {a-b} {ä} {}'],
		['{a}', { a: '{b}', b: 'x' }, '{b}'],
		['{a}', { a: '$& $1' }, '$& $1'],
		['{toString} {constructor}', {}, '{toString} {constructor}']
	];
	for (const [text, values, expected] of cases) {
		it(`${text} with ${JSON.stringify(values, (_, v: unknown) => (typeof v === 'bigint' ? `${v}n` : v))}`, () => {
			expect(fillPlaceholders(text, values)).toBe(expected);
		});
	}
});

describe('durationText', () => {
	const cases: ReadonlyArray<readonly [language: string, unit: DurationUnit, count: number, expected: string]> = [
		['en', 'minute', 1, '1 minute'],
		['en', 'minute', 15, '15 minutes'],
		['en', 'hour', 0, '0 hours'],
		['en', 'day', 1.5, '1.5 days'],
		['en', 'week', 1, '1 week'],
		['en', 'month', 3, '3 months'],
		['ko', 'month', 1, '1개월'],
		['ko', 'hour', 12, '12시간']
	];
	for (const [language, unit, count, expected] of cases) {
		it(`${count} ${unit} in ${language}`, () => {
			expect(durationText((key, values) => lookup(language, key, values), unit, count)).toBe(expected);
		});
	}
});

describe('language list', () => {
	it('orders the packs by label, not by code', () => {
		const list = languageListOf({
			zz: { label: 'Alpha', nativeLabel: 'A', translations: {} },
			aa: { label: 'Zulu', nativeLabel: 'Z', translations: {} }
		});
		expect(list.map((language) => language.code)).toEqual(['zz', 'aa']);
	});
});
