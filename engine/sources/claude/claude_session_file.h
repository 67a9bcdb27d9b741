#pragma once
// One Claude Code session registration: the small JSON file a running
// Claude Code process keeps in its configuration folder's "sessions"
// folder, naming its pid, session, working folder, times and status. Read
// politely (the agent may rewrite it at any moment) and never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace oskel::engine {

struct ClaudeSessionFile {
  std::int32_t pid = 0;  // always greater than 0
  std::optional<std::string> sessionId;
  std::optional<std::string> cwd;
  std::optional<base::Instant> startedAt;
  // As written: what it means depends on the writer's pid domain (see
  // PidDomain), so it is read only when the registration is matched.
  std::optional<std::string> procStart;
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<std::string> entrypoint;
  std::optional<std::string> name;
  std::optional<std::string> nameSource;
  std::optional<base::Instant> updatedAt;
  std::optional<base::Instant> statusUpdatedAt;
  std::optional<std::string> pidDomain;
  std::optional<base::Instant> fileModifiedAt;  // the file's last-write time
  std::optional<std::string> registrationPath;  // the file it was read from
  bool operator==(const ClaudeSessionFile&) const = default;
};

struct ClaudeSessionFileParse {
  // A registration is a few hundred bytes; anything larger is not one.
  static constexpr std::int64_t maxBytes = 262'144;
  static constexpr int maxDepth = 32;

  // Reads the file politely in one piece and parses it; absent when it
  // cannot be read, is too large or does not parse.
  static std::optional<ClaudeSessionFile> load(const std::string& path);
  // Absent unless the bytes are a JSON object with a positive numeric "pid";
  // a field of another type than its own is left absent.
  static std::optional<ClaudeSessionFile> parse(std::string_view data,
                                                const std::optional<base::Instant>& fileModifiedAt);
  // The start a Windows writer means: a decimal file time after 1970, or a
  // clock text such as "Mon Jan  6 09:05:03 2025" read as UTC.
  static std::optional<base::Instant> parseProcStart(std::string_view text);
};

}  // namespace oskel::engine
