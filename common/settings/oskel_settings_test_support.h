#pragma once
// Settings files at the edge of what the programs read back, for the tests
// of a refused save and of what follows it.

#include <string>

#include "common/settings/oskel_settings.h"
#include "common/state/small_file.h"

namespace oskel::common::testing {

// The text of a settings.json whose rewrite is `room` bytes short of the
// 1 MiB the programs read: a change that adds more than `room` is refused,
// one that adds less is written. Its bulk is the member `member`, a string
// that the settings keep unread; taking it out lets every change be saved.
inline std::string SettingsAtTheEdge(std::size_t room, const std::string& member = "notes") {
  OskelSettings settings;
  settings.version = 1;
  settings.Extra[member] = std::string();
  const std::size_t frame = settings.ToJson().size();
  settings.Extra[member] = std::string(SmallFile::kLimit - room - frame, 'n');
  return settings.ToJson();
}

}  // namespace oskel::common::testing
