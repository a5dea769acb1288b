// Notification sounds: a key names one of the tones installed with the
// program, the desktop's default notification sound, or silence.
#pragma once

#include <string_view>

#include "contract/bridge.h"
#include "platform/platform.h"

namespace zorvi::sound {

inline constexpr std::string_view kSilent = contract::sounds::kSilent;
inline constexpr std::string_view kDefault = contract::sounds::kDefault;

// Keys with a wave file "sounds/<key>.wav" in the resource directory.
inline constexpr auto kFileSounds = contract::sounds::kFiles;

// Keys are compared exactly: the client sends normalised keys, so a key in
// other letter case is not a file sound.
bool is_file_sound(std::string_view key);

// Starts playing `key` and returns at once. "silent" plays nothing; a file
// sound that cannot be played is an error; anything else plays the default
// sound, or a beep when even that fails.
platform::Status play(platform::System& system, std::string_view key);

}  // namespace zorvi::sound
