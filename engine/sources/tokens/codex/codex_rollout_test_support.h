#pragma once
// Rollout lines as Codex writes them, and a feeder that hands them to the
// rollout parser, for the Codex token source's tests.

#include <string>
#include <vector>

#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_rollout_parser.h"

namespace oskel::engine::testing {

inline std::string usageJson(std::int64_t input, std::int64_t cached, std::int64_t output,
                             std::optional<std::int64_t> reasoning = std::nullopt) {
  std::string s = "{\"input_tokens\":" + std::to_string(input) + ",\"cached_input_tokens\":" + std::to_string(cached) +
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

inline std::string totalsJson(const CodexTokenTotals& t) { return usageJson(t.input, t.cached, t.output, t.reasoning); }

inline std::string tokenCountLine(const Count& c) {
  std::string info = "{";
  if (c.total) info += "\"total_token_usage\":" + totalsJson(*c.total);
  if (c.total && c.last) info += ",";
  if (c.last) info += "\"last_token_usage\":" + totalsJson(*c.last);
  info += "}";
  std::string line = "{";
  if (!c.timestamp.empty()) line += "\"timestamp\":\"" + c.timestamp + "\",";
  if (c.ordinal) line += "\"ordinal\":" + std::to_string(*c.ordinal) + ",";
  return line + "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":" + info + "}}";
}

inline std::string turnContextLine(const std::string& model, const std::string& cwd = "/work/app",
                                   const std::string& timestamp = "2026-12-01T09:00:00Z",
                                   std::optional<std::int64_t> ordinal = std::nullopt) {
  return "{\"timestamp\":\"" + timestamp + "\"," + (ordinal ? "\"ordinal\":" + std::to_string(*ordinal) + "," : "") +
         "\"type\":\"turn_context\",\"payload\":{\"cwd\":\"" + cwd + "\",\"model\":\"" + model + "\"}}";
}

inline std::string sessionMetaLine(const std::string& id, const std::string& extra = "") {
  return "{\"timestamp\":\"2026-12-01T08:00:00Z\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + id +
         "\",\"timestamp\":\"2026-12-01T08:00:00Z\",\"cwd\":\"/work/app\"" + extra + "}}";
}

inline CodexTokenTotals totals(std::int64_t input, std::int64_t cached = 0, std::int64_t output = 0) {
  return CodexTokenTotals{input, cached, output, std::nullopt};
}

// Feeds lines into one state, with a fixed baseline answer.
struct RolloutFeeder {
  CodexRolloutFileState state;
  TokenCalendar calendar = TokenCalendar::utc();
  CodexRolloutParser::HourlyDays hourlyDays;
  CodexForkBaseline baseline = CodexForkBaseline::resolved(std::nullopt);
  int baselineQuestions = 0;
  std::int64_t offset = 0;

  CodexBaselineResolver resolver() {
    return [this](const std::string&, const std::string&) {
      ++baselineQuestions;
      return baseline;
    };
  }
  void feed(const std::string& bytes, bool truncated = false) {
    offset += static_cast<std::int64_t>(bytes.size()) + 1;
    TokenUsageJsonl::Line line{bytes, truncated, offset - static_cast<std::int64_t>(bytes.size()) - 1, offset};
    CodexRolloutParser::accept(line, state, calendar, hourlyDays, resolver());
  }
  bool finish() { return CodexRolloutParser::finalizePass(state, calendar, hourlyDays, resolver()); }
  const std::vector<CodexUsageDelta>& rows() const { return state.deltas.wrappedValue; }
  std::string model(std::size_t row) const { return TokenSymbols::identifiers().text(rows().at(row).modelSymbol); }
};

}  // namespace oskel::engine::testing
