// The host's popup events, by the names the host emits them under: the
// bridge's contract (contract/bridge.json) names them for both sides.
//
// popup: to the popup window, a payload to show. probe: to the popup window,
// the main window asks whether its page listens. ready: to the main window,
// the popup page listens. open: to the main window, the user clicked the
// popup (payload `popupId`). dismissed: to the main window, the popup left
// the screen (payload `popupId`). closeRequested: to a window whose close
// request the host refused (it hides the window itself); the popup page only
// adds its own meaning to the request. popupAction: to the main window, the
// user pressed one of the popup's action buttons (payload `popupId`, `index`);
// the popup page sends it itself.

import { Events } from '$contract';

export const PopupEvents = {
	popup: Events.popup,
	probe: Events.probe,
	ready: Events.ready,
	open: Events.open,
	dismissed: Events.dismissed,
	closeRequested: Events.closeRequested,
	popupAction: Events.popupAction
} as const;
