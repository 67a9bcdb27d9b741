#pragma once
// Keeps the agent cast across restarts of the island as "agent-cast.json" in
// a folder the caller names. Reading is lenient: what cannot be understood is
// left out, and a file that cannot be read at all counts as no saved cast.

#include <optional>
#include <string>
#include <string_view>

#include "common/state/file_access.h"
#include "motion/cast/agent_cast.h"

namespace oskel::motion {

struct AgentCastFile {
  static constexpr std::string_view kFileName = "agent-cast.json";
  static constexpr int kMaxDepth = 16;

  // Compact, every map's keys in ordinal order, slots, faces and counts as
  // integers, times in their shortest round-trip form.
  static std::string ToJson(const CastSaved& cast);
  // None unless the text is a JSON object (nested at most 16 deep) with a
  // finite "savedAt"; every other flaw costs only the entries concerned.
  static std::optional<CastSaved> Parse(std::string_view text);
  static std::optional<CastSaved> Load(const std::string& folder,
                                       common::FileAccess& files = common::FileAccess::System());
  // Creates the folder when missing and replaces the file atomically. Never
  // throws: it runs on a worker thread, where an escaping error would end the
  // program. False (with the reason in `error`) when nothing was written;
  // the old file then stays in place.
  static bool Save(const std::string& folder, const CastSaved& cast,
                   common::FileAccess& files = common::FileAccess::System(),
                   std::string* error = nullptr);
};

}  // namespace oskel::motion
