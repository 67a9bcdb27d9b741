#pragma once
// The recent steps of an agent's session, read from the end of its
// transcript: the prompt that started the work, what the user said, what
// the agent answered, each tool call with its outcome, and notices such as a
// compaction. The records, the accumulator the format parsers fill, and the
// text functions they share. No input or output here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct TranscriptEntry {
  enum class Kind { prompt, user, agent, tool, notice };
  enum class Icon { read, edit, run, search, web, agent, todo, image, tool };

  std::string id;  // unique in one reader's list, made from the line's offset
  Kind kind = Kind::notice;
  std::optional<base::Instant> at;
  std::string text;  // the one-line label or the message
  std::optional<Icon> icon;
  std::optional<std::string> detail;        // a tool step's full argument
  std::optional<std::string> result;        // the tool's output, cut to 4000 characters
  std::optional<std::int64_t> resultLines;  // lines of the whole output
  bool isError = false;
  bool hasResult = false;
  std::optional<double> duration;  // seconds
  bool operator==(const TranscriptEntry&) const = default;

  TranscriptEntry() = default;
  TranscriptEntry(std::string id, Kind kind, std::optional<base::Instant> at, std::string text,
                  std::optional<Icon> icon = std::nullopt,
                  std::optional<std::string> detail = std::nullopt);
};

std::string_view toString(TranscriptEntry::Kind v);
std::optional<TranscriptEntry::Kind> parseTranscriptEntryKind(std::string_view text);
std::string_view toString(TranscriptEntry::Icon v);
std::optional<TranscriptEntry::Icon> parseTranscriptEntryIcon(std::string_view text);

struct TranscriptSnapshot {
  std::optional<TranscriptEntry> task;   // the first real prompt, kind prompt
  std::vector<TranscriptEntry> entries;  // oldest first
  bool olderOmitted = false;
  std::uint64_t fileSize = 0;
  std::optional<base::Instant> modifiedAt;
  bool operator==(const TranscriptSnapshot&) const = default;

  // The last `n` agent and tool steps, oldest first.
  std::vector<TranscriptEntry> recentSteps(std::size_t n) const;
};

struct TranscriptBuilder {
  static constexpr std::size_t kResultLimit = 4000;

  std::vector<TranscriptEntry> entries;                    // oldest first, at most maxEntries
  std::optional<TranscriptEntry> task;                     // never replaced once set
  bool dropped = false;                                    // the list was trimmed at least once
  std::unordered_map<std::string, std::string> callIndex;  // tool call id → entry id
  std::size_t maxEntries = 400;

  explicit TranscriptBuilder(std::size_t maxEntries = 400) : maxEntries(maxEntries) {}

  void setTaskIfMissing(const TranscriptEntry& entry);
  void append(TranscriptEntry entry, const std::optional<std::string>& callID = std::nullopt);
  // Completes the step of a tool call; a call not (or no longer) shown, or a
  // second result for it, changes nothing.
  void attachResult(const std::string& callID, const std::optional<std::string>& text, bool isError,
                    std::optional<double> duration);
  void removeAll(const std::function<bool(const TranscriptEntry&)>& matches);

  static std::int64_t lineCount(std::string_view text);
  static std::string firstLine(std::string_view text);
  // The short label of a shell command: its first line after any leading
  // "cd … &&" or "cd …;".
  static std::string commandLabel(std::string_view command);
  // Whether a user message is text a tool injected rather than typed.
  static bool isInjectedContext(std::string_view text);
  // The text cut to `limit` characters (grapheme clusters) plus "…".
  static std::string truncated(std::string_view text, std::size_t limit);
};

struct TranscriptTime {
  // An internet date-time text with or without a fraction; absent for
  // anything else, numbers included.
  static std::optional<base::Instant> parse(const Json* value);
};

}  // namespace oskel::engine
