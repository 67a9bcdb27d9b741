#pragma once
// Claude Code's helper agents: beside a session's transcript, a "subagents"
// folder holds each helper's transcript and a small metadata file
// "agent-<id>.meta.json". The probe lists such a folder and reads the
// metadata files within fixed limits; it keeps no state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/file_system_facade.h"

namespace oskel::engine {

struct ClaudeSubagentMeta {
  std::string agentId;
  std::string toolUseId;  // never empty
  std::int64_t spawnDepth = 1;
  std::optional<std::string> description;
  std::optional<std::string> agentType;
  std::optional<std::string> requestShape;

  // Absent unless the bytes are a JSON object with a non-empty "toolUseId".
  static std::optional<ClaudeSubagentMeta> parse(std::string_view data, const std::string& agentId);
  bool operator==(const ClaudeSubagentMeta&) const = default;
};

struct ClaudeSubagentProbe {
  static constexpr std::int64_t kMaxMetaBytes = 262'144;

  struct Pending {
    std::vector<ClaudeSubagentMeta> metas;  // at most `maxMetas`
    std::size_t metaFileCount = 0;          // every ".meta.json" counted, parsed or not
    bool capped = false;                    // counting stopped at `maxCounted`
    bool operator==(const Pending&) const = default;
  };

  static Pending pendingMetas(const std::string& subagentsDir, const FileSystemFacade& fileManager,
                              std::size_t maxMetas, std::size_t maxCounted);
};

}  // namespace oskel::engine
