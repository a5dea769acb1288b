// The program's fixed configuration: names, windows, tray and permissions.
//
// Build settings (application identifier, release host and key) arrive as
// compile definitions from CMake, the version from version.cpp; everything
// else is fixed here and nowhere else.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "contract/bridge.h"

namespace zorvi::config {

inline constexpr std::string_view kProductName = "Zorvi";
extern const std::string_view kVersion;
// Names the per-user data folders.
inline constexpr std::string_view kAppId = ZORVI_APP_ID;

// The launch-at-login service registers the program with this one argument.
inline constexpr std::string_view kAutostartArg = "--autostart";
// Ends the running instance (the desktop entry's "Quit" action); alone, starts nothing.
inline constexpr std::string_view kQuitArg = "--quit";

inline constexpr std::string_view kMainWindowLabel = contract::kMainWindow;
inline constexpr std::string_view kPopupWindowLabel = contract::kPopupWindow;

// Sent to a window whose close the host refused, so its page can give the
// request a meaning of its own: the popup page dismisses. The payload is
// null, or {"trayHost": false} when the main window stayed open because no
// tray shows that the program keeps running.
inline constexpr std::string_view kCloseRequestedEvent = contract::events::kCloseRequested;

// Pages are served from this origin by the shell's own scheme.
inline constexpr std::string_view kPageScheme = "zorvi";
inline constexpr std::string_view kPageOrigin = "zorvi://localhost";

// Static window configuration; sizes are logical pixels. Both windows are
// created hidden and are never destroyed.
struct WindowConfig {
  std::string_view label;
  std::string_view page;  // relative to kPageOrigin
  std::string_view title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool decorations = true;
  // Resizable, maximizable and minimizable go together in this program.
  bool resizable = true;
  bool closable = true;
  bool focus_on_show = true;  // takes the keyboard focus when shown
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The page loads when the window is first sent an event rather than at
  // start, so it does not compete with the main window's first paint.
  bool page_on_first_event = false;
};

inline constexpr std::array<WindowConfig, 2> kWindows{{
    {
        .label = kMainWindowLabel,
        .page = "index.html",
        .title = "Zorvi",
        .width = 800,
        .height = 600,
    },
    {
        .label = kPopupWindowLabel,
        .page = "/notification-popup",
        .title = "Zorvi notification",
        .width = 380,
        .height = 156,
        .decorations = false,
        .resizable = false,
        .closable = false,
        .focus_on_show = false,
        .transparent = true,
        .shadow = false,
        .always_on_top = true,
        .skip_taskbar = true,
        .page_on_first_event = true,
    },
}};

// Releases: the manifest is read from this fixed address only, and a release
// is installed only with a signature made with this key (the base64 text of
// the minisign public key file).
inline constexpr std::string_view kReleaseManifestUrl =
    ZORVI_RELEASE_HOST "/linux/stable/latest.json";
inline constexpr std::string_view kReleasePublicKey = ZORVI_UPDATE_PUBKEY;
// This platform's entry in the release manifest.
inline constexpr std::string_view kReleaseTarget = "linux-x86_64";

inline constexpr std::string_view kTrayTooltip = "Zorvi";
inline constexpr std::string_view kTrayOpenId = "open";
inline constexpr std::string_view kTrayQuitId = "quit";
inline constexpr std::string_view kTrayOpenText = "Open Zorvi";
inline constexpr std::string_view kTrayQuitText = "Quit";
// Shown only while alerts wait; its text comes from the main page, in the user's language.
inline constexpr std::string_view kTrayAcknowledgeAllId = "acknowledge-all";
inline constexpr std::string_view kTrayAcknowledgeAllText = "Acknowledge all";
inline constexpr std::string_view kAcknowledgeAllEvent = contract::events::kAcknowledgeAll;

// Service commands ("plugin:…") need a grant for the calling window's label;
// the host's own commands need none. A label not listed is granted nothing.
struct Grant {
  std::string_view command;
  std::span<const std::string_view> windows;
};

inline constexpr std::array<std::string_view, 2> kEveryWindow{kMainWindowLabel, kPopupWindowLabel};
inline constexpr std::array<std::string_view, 1> kMainWindowOnly{kMainWindowLabel};

inline constexpr auto kGrants = std::to_array<Grant>({
    {"plugin:event|listen", kEveryWindow},
    {"plugin:event|unlisten", kEveryWindow},
    {"plugin:event|emit", kEveryWindow},
    {"plugin:event|emit_to", kEveryWindow},
    {"plugin:app|name", kEveryWindow},
    {"plugin:app|version", kEveryWindow},
    {"plugin:app|identifier", kEveryWindow},
    {"plugin:autostart|enable", kMainWindowOnly},
    {"plugin:autostart|disable", kMainWindowOnly},
    {"plugin:autostart|is_enabled", kMainWindowOnly},
    {"plugin:opener|open_url", kMainWindowOnly},
    {"plugin:opener|reveal_item_in_dir", kMainWindowOnly},
    {"plugin:process|restart", kMainWindowOnly},
    {"plugin:process|exit", kMainWindowOnly},
    {"plugin:updater|check", kMainWindowOnly},
    {"plugin:updater|download", kMainWindowOnly},
    {"plugin:updater|install", kMainWindowOnly},
    {"plugin:updater|download_and_install", kMainWindowOnly},
});

}  // namespace zorvi::config
