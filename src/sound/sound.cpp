/*
 * Turns a sound key into a platform call: silence is settled first, listed keys become files under
 * the resource directory, and the rest, unknown keys included, get the default sound.
 */
#include "sound/sound.h"

#include <algorithm>
#include <string>

#include "base/timeline.h"

namespace zorvi::sound {

bool is_file_sound(std::string_view key) {
  return std::ranges::find(kFileSounds, key) != kFileSounds.end();
}

platform::Status play(platform::System& system, std::string_view key) {
  if (key == kSilent) return {};
  timeline::mark("host", "sound " + std::string(key));

  // Only listed keys become part of a path.
  if (is_file_sound(key)) {
    auto resources = system.resource_dir();
    if (!resources) return std::unexpected(resources.error());
    auto file = *resources / "sounds" / (std::string(key) + ".wav");
    if (!system.play_sound_file(file)) {
      return std::unexpected("Could not play Windows notification sound: " + std::string(key));
    }
    return {};
  }

  if (!system.play_default_sound()) system.beep();
  return {};
}

}  // namespace zorvi::sound
