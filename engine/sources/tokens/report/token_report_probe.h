#pragma once
// Runs the token record service over one home folder with the Claude Code
// transcripts, the Codex rollouts and the database token sources (Devin,
// OpenCode) and prints a preset's analytics report as JSON, with what each
// pass read. The sources' caches are written out before it ends, so a later
// run with the same cache folder starts from them. For tests and by hand; no
// run mode of the engine starts the token record service.

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_analytics_report.h"

namespace oskel::engine {

struct TokenReportProbe {
  struct Options {
    std::string home;
    std::optional<std::string> cacheDirectory;
    TokenAnalyticsQuery::Preset preset = TokenAnalyticsQuery::Preset::all;
    std::optional<std::string> startDay;
    std::optional<std::string> endDay;
    std::string timeZone = "UTC";
    std::optional<Instant> now;  // default: the current time
    int passes = 2;
    bool help = false;  // print `usage()` and nothing else
  };

  // The options, one a line, as "--help" prints them.
  static std::string usage();
  // A relative home or cache folder is taken from the current folder.
  static base::Expected<Options> parse(const std::vector<std::string>& arguments);
  static Json run(const Options& options);
  static Json toJson(const TokenAnalyticsReport& report);
};

}  // namespace oskel::engine
