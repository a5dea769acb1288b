// The host's popup events, by the names the host emits them under. The host
// declares the same names in C++; tests/fixtures/popup-events.json holds the
// list both sides are checked against.

export const PopupEvents = {
	/** To the popup window: a payload to show. */
	popup: 'zorvime:windows-popup',
	/** To the popup window: the main window asks whether its page listens. */
	probe: 'zorvime:windows-popup-probe',
	/** To the main window: the popup page listens. */
	ready: 'zorvime:windows-popup-ready',
	/** To the main window: the user clicked the popup (payload `popupId`). */
	open: 'zorvime:windows-popup-open',
	/** To the main window: the popup left the screen (payload `popupId`). */
	dismissed: 'zorvime:windows-popup-dismissed',
	/**
	 * To a window whose close request the host refused (it hides the window
	 * itself); the popup page only adds its own meaning to the request.
	 */
	closeRequested: 'zorvime:window-close-requested'
} as const;
