/*
 * String builders each return one JSON line without its newline, and two drivers push lines
 * through CodexRolloutParser. RolloutFeeder works in memory: it makes up byte offsets, runs accept
 * on a single state and leaves the counted rows in state.deltas, and the test calls finish itself
 * where held lines must settle. RolloutFolderReader works on disk: pass scans each file from its
 * committed offset, finalizes the states and merges them. The epochs link its two halves, because
 * the merge skips a file whose epoch has not moved.
 */
#pragma once
// Rollout lines as Codex writes them, and a feeder that hands them to the
// rollout parser, for the Codex token source's tests.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_fork_baseline.h"
#include "engine/sources/tokens/codex/codex_rollout_parser.h"
#include "engine/sources/tokens/codex/codex_session_aggregates.h"

namespace oskel::engine::testing {

// Without a reasoning count the member is left out altogether, so a test can tell an absent count
// from a zero one: passing 0 writes "reasoning_output_tokens":0.
inline std::string usageJson(std::int64_t input, std::int64_t cached, std::int64_t output,
                             std::optional<std::int64_t> reasoning = std::nullopt) {
  std::string s = "{\"input_tokens\":" + std::to_string(input) +
                  ",\"cached_input_tokens\":" + std::to_string(cached) +
                  ",\"output_tokens\":" + std::to_string(output);
  if (reasoning) s += ",\"reasoning_output_tokens\":" + std::to_string(*reasoning);
  return s + "}";
}

struct Count {
  std::optional<CodexTokenTotals> total;
  std::optional<CodexTokenTotals> last;
  std::string timestamp = "2026-12-01T10:00:00Z";
  std::optional<std::int64_t> ordinal;
};

inline std::string totalsJson(const CodexTokenTotals& t) {
  return usageJson(t.input, t.cached, t.output, t.reasoning);
}

// An empty timestamp or an unset ordinal drops its member, and with neither usage set the info is
// an empty object. Values are pasted in unescaped, so a quote or backslash in one would break the
// line.
inline std::string tokenCountLine(const Count& c) {
  std::string info = "{";
  if (c.total) info += "\"total_token_usage\":" + totalsJson(*c.total);
  if (c.total && c.last) info += ",";
  if (c.last) info += "\"last_token_usage\":" + totalsJson(*c.last);
  info += "}";
  std::string line = "{";
  if (!c.timestamp.empty()) line += "\"timestamp\":\"" + c.timestamp + "\",";
  if (c.ordinal) line += "\"ordinal\":" + std::to_string(*c.ordinal) + ",";
  return line + "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":" + info +
         "}}";
}

inline std::string turnContextLine(const std::string& model, const std::string& cwd = "/work/app",
                                   const std::string& timestamp = "2026-12-01T09:00:00Z",
                                   std::optional<std::int64_t> ordinal = std::nullopt) {
  return "{\"timestamp\":\"" + timestamp + "\"," +
         (ordinal ? "\"ordinal\":" + std::to_string(*ordinal) + "," : "") +
         "\"type\":\"turn_context\",\"payload\":{\"cwd\":\"" + cwd + "\",\"model\":\"" + model +
         "\"}}";
}

// The extra text lands right after the last payload member, so it has to bring its own leading
// comma, as in ,"forked_from_id":"parent".
inline std::string sessionMetaLine(const std::string& id, const std::string& extra = "") {
  return "{\"timestamp\":\"2026-12-01T08:00:00Z\",\"type\":\"session_meta\",\"payload\":{\"id\":"
         "\"" +
         id + "\",\"timestamp\":\"2026-12-01T08:00:00Z\",\"cwd\":\"/work/app\"" + extra + "}}";
}

// Reasoning stays unset, so lines built from these totals carry no reasoning member.
inline CodexTokenTotals totals(std::int64_t input, std::int64_t cached = 0,
                               std::int64_t output = 0) {
  return CodexTokenTotals{input, cached, output, std::nullopt};
}

// Feeds lines into one state, with a fixed baseline answer.
struct RolloutFeeder {
  CodexRolloutFileState state;
  TokenCalendar calendar = TokenCalendar::utc();
  CodexRolloutParser::HourlyDays hourlyDays;
  // By default a fork's parent is known and counted nothing, so the fork counts in full.
  CodexForkBaseline baseline = CodexForkBaseline::resolved(std::nullopt);
  int baselineQuestions = 0;
  std::int64_t offset = 0;

  // The baseline is read when the question is asked, not when the resolver is made, so a test can
  // change it between feed and finish. The lambda points at this feeder and must not outlive it.
  CodexBaselineResolver resolver() {
    return [this](const CodexBaselineQuestion&) {
      ++baselineQuestions;
      return baseline;
    };
  }
  void feed(const std::string& bytes, bool truncated = false) {
    // The extra byte stands for the newline. A first line of 10 bytes spans offsets 0 to 11, and
    // an empty one spans 0 to 1.
    offset += static_cast<std::int64_t>(bytes.size()) + 1;
    TokenUsageJsonl::Line line{bytes, truncated,
                               offset - static_cast<std::int64_t>(bytes.size()) - 1, offset};
    CodexRolloutParser::accept(line, state, calendar, hourlyDays, resolver());
  }
  bool finish() {
    return CodexRolloutParser::finalizePass(state, calendar, hourlyDays, resolver());
  }
  const std::vector<CodexUsageDelta>& rows() const { return state.deltas.rows(); }
  std::string model(std::size_t row) const {
    return TokenSymbols::identifiers().text(rows().at(row).modelSymbol);
  }
};

// Reads a folder of rollouts the way a scan does, without its budget and
// cache: what each file gained since the last pass, then the merge.
struct RolloutFolderReader {
  std::string home;
  TokenCalendar calendar = TokenCalendar::utc();
  CodexSessionAggregates::Files files;
  CodexSessionAggregates::Epochs epochs;
  CodexForkBaselines baselines;
  CodexSessionAggregates aggregates;

  CodexBaselineResolver resolver() {
    return [this](const CodexBaselineQuestion& question) {
      return baselines.answer(question, files, epochs, true, calendar);
    };
  }

  // Reads what each rollout gained since the last pass, then merges.
  bool pass() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    // Directory iteration has no fixed order; sorting makes every pass read the files in the same
    // sequence.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      // A path seen for the first time gets a blank state here, so its scan starts from that
      // state's initial offset.
      auto& state = files[path];
      TokenUsageJsonl::Options options;
      options.offset = state.committedOffset;
      options.resumeState = state.resumeState;
      options.maxLineBytes = 1 << 20;
      options.prefixBytes = 1 << 20;
      const auto progress =
          TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
            CodexRolloutParser::accept(line, state, calendar, std::nullopt, resolver());
          });
      if (!progress.ok()) return false;
      // Only a file that moved forward gets a new epoch. Without this step mergeAggregates would
      // take the file for unchanged and leave its new rows out.
      if (progress->committedOffset != state.committedOffset) ++epochs[path];
      state.committedOffset = progress->committedOffset;
      state.resumeState = progress->resumeState;
      // Without this mark the merge would record the file as inexact.
      state.caughtUp = true;
    }
    // Forks whose parent was read later settle now.
    for (int round = 0; round < 2; ++round)
      for (auto& [path, state] : files)
        if (CodexRolloutParser::finalizePass(state, calendar, std::nullopt, resolver()))
          ++epochs[path];
    std::vector<CodexMergeProbe> probes;
    for (const auto& path : paths) {
      const auto name = path.substr(path.find_last_of('/') + 1);
      // The session hint is the file name less its last six characters, the length of ".jsonl":
      // rollout-a.jsonl gives rollout-a.
      probes.push_back({path, home, name.substr(0, name.size() - 6), false});
    }
    aggregates.mergeAggregates(probes, files, epochs, false);
    return true;
  }
};

}  // namespace oskel::engine::testing
