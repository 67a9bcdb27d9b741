/*
 * Command-line words become Options in parse, run drives the token record service with them, and
 * toJson renders the report that comes out. run gives its four sources one calendar and one fixed
 * instant, then refreshes them pass by pass, each time waiting until as many snapshots were
 * installed as there are sources. The sources' own counters, read before and after a pass, tell
 * what that pass read. The returned report is that of the last pass, while the counter differences
 * are kept for each one. The caches are flushed after the passes and before the service is
 * stopped.
 */
#include "engine/sources/tokens/report/token_report_probe.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "engine/core/access/scan_work.h"
#include "engine/core/analytics/token_analytics_engine.h"
#include "engine/core/tokens/token_record_service.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"
#include "engine/sources/tokens/devin/devin_token_record_source.h"
#include "engine/sources/tokens/opencode/opencode_token_record_source.h"

namespace oskel::engine {
namespace {

// A measure without a value is written as null, which keeps it apart from a counted 0. The totals,
// days, kinds, models and sessions all use this one shape, so a key added here appears at every
// level of the report.
Json measureJson(const TokenMeasureSet& m) {
  Json out = Json::object();
  const auto field = [](const TokenFieldMeasure& f) {
    Json j = Json::object();
    j["value"] = f.value ? Json(*f.value) : Json(nullptr);
    j["missing"] = f.missing;
    j["excluded"] = f.excluded;
    j["overflowed"] = f.overflowed;
    return j;
  };
  out["input"] = field(m.input);
  out["output"] = field(m.output);
  out["cacheRead"] = field(m.cacheRead);
  out["cacheWrite"] = field(m.cacheWrite);
  out["total"] = field(m.total);
  out["records"] = field(m.records);
  out["partialBuckets"] = m.partialBuckets;
  out["bucketCount"] = m.bucketCount;
  return out;
}

}  // namespace

// Lists keep the order the report has them in; nothing is sorted or summed here.
Json TokenReportProbe::toJson(const TokenAnalyticsReport& r) {
  Json out = Json::object();
  out["preset"] = std::string(engine::toString(r.preset));
  out["timeZone"] = r.timeZoneIdentifier;
  // A range without a first or last day still has both keys, with null in them.
  out["rangeStartDay"] = r.rangeStartDay ? Json(*r.rangeStartDay) : Json(nullptr);
  out["rangeEndDay"] = r.rangeEndDay ? Json(*r.rangeEndDay) : Json(nullptr);
  out["measures"] = measureJson(r.measures);
  out["undated"] = measureJson(r.undated);
  out["undatedIncluded"] = r.undatedIncluded;
  Json trend = Json::array();
  for (const auto& p : r.trend)
    trend.push_back(Json{{"day", p.day}, {"measures", measureJson(p.measures)}});
  out["trend"] = std::move(trend);
  Json kinds = Json::array();
  for (const auto& k : r.kinds) {
    kinds.push_back(Json{{"kind", std::string(engine::toString(k.kind))},
                         {"sessionCount", k.sessionCount},
                         {"measures", measureJson(k.measures)}});
  }
  out["kinds"] = std::move(kinds);
  Json models = Json::array();
  for (const auto& m : r.models)
    models.push_back(Json{{"label", m.label}, {"measures", measureJson(m.measures)}});
  out["models"] = std::move(models);
  Json sessions = Json::array();
  for (const auto& s : r.sessions) {
    sessions.push_back(Json{{"kind", std::string(engine::toString(s.kind))},
                            {"label", s.label},
                            {"measures", measureJson(s.measures)}});
  }
  out["sessions"] = std::move(sessions);
  // Only the number of details is written; their contents do not reach the JSON.
  out["details"] = static_cast<std::int64_t>(r.details.size());
  out["coverage"] = r.coverage;
  out["sourcesReporting"] = r.sourcesReporting;
  out["sourcesTotal"] = r.sourcesTotal;
  return out;
}

// The limits and defaults named in this text are held by parse and Options, so a change there has
// to be repeated here: passes 1 to 9 with 2 as default, preset all, zone UTC.
std::string TokenReportProbe::usage() {
  return "usage: token_report_probe --home DIR [options]\n"
         "Counts the tokens of Claude Code, Codex, Devin and OpenCode under one home folder\n"
         "and prints an analytics report as JSON.\n"
         "  --home DIR      the home folder to read (required)\n"
         "  --cache DIR     where the sources keep their caches (none: nothing is kept)\n"
         "  --preset P      today, last7Days, last30Days, all or custom (default all)\n"
         "  --start DAY     first day of a custom range, yyyy-MM-dd\n"
         "  --end DAY       last day of a custom range, yyyy-MM-dd\n"
         "  --zone ZONE     time zone of the days, such as Europe/Paris (default UTC)\n"
         "  --now TIME      the time the report is made at, ISO 8601 (default now)\n"
         "  --passes N      refreshes before the report, 1 to 9 (default 2)\n"
         "  --help          this text\n"
         "CLAUDE_CONFIG_DIR and CODEX_HOME are honoured as the agents honour them.\n";
}

// Walks the arguments as pairs of name and value and stops at the first mistake. An option given
// twice keeps its later value. That --home was given can only be checked after the loop, because
// the options may come in any order.
base::Expected<TokenReportProbe::Options> TokenReportProbe::parse(
    const std::vector<std::string>& arguments) {
  Options o;
  bool haveHome = false;
  // Anchors the folder at the current one and removes "." and ".." by text alone, without
  // following symbolic links: "home" typed in /work becomes /work/home, and /tmp/a/../b becomes
  // /tmp/b. If the current folder cannot be determined, the text is kept as typed.
  const auto absolute = [](const std::string& folder) {
    std::error_code error;
    const auto path = std::filesystem::absolute(std::filesystem::path(folder), error);
    return error ? folder : path.lexically_normal().string();
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--help" || a == "-h") {
      // Help returns at once, so it needs no --home and nothing after it is checked.
      o.help = true;
      return o;
    }
    // Checked before the value is taken, so the index below stays in range. It also precedes the
    // look at the name: any last word without a value gets this message.
    if (i + 1 >= arguments.size()) return base::Error{"missing value after " + a};
    // Advancing i here makes the loop's own step land on the next option name.
    const std::string& v = arguments[++i];
    if (a == "--home") {
      if (v.empty()) return base::Error{"--home needs a folder"};
      o.home = absolute(v);
      haveHome = true;
    } else if (a == "--cache") {
      if (v.empty()) return base::Error{"--cache needs a folder"};
      o.cacheDirectory = absolute(v);
    } else if (a == "--preset") {
      const auto preset = parseTokenAnalyticsPreset(v);
      if (!preset) return base::Error{"unknown preset " + v};
      o.preset = *preset;
    } else if (a == "--start") {
      o.startDay = v;
    } else if (a == "--end") {
      o.endDay = v;
    } else if (a == "--zone") {
      // A zone refused here never reaches run, whose fallback to UTC then matters only for Options
      // filled in without parse.
      if (!TokenCalendar::named(v)) return base::Error{"unknown time zone " + v};
      o.timeZone = v;
    } else if (a == "--now") {
      o.now = TokenUsageTimestamp::parseHistoricalISO(v);
      if (!o.now) return base::Error{"not an internet date-time: " + v};
    } else if (a == "--passes") {
      // Exactly one digit is accepted, so "0", "10" and "+2" are refused and the subtraction below
      // gives 1 to 9.
      if (v.size() != 1 || v[0] < '1' || v[0] > '9') return base::Error{"passes: 1 to 9"};
      o.passes = v[0] - '0';
    } else {
      return base::Error{"unknown option " + a};
    }
  }
  if (!haveHome) return base::Error{"--home is required"};
  return o;
}

// Blocks until the passes are done and the service has stopped. It needs at least one pass, as
// parse ensures; with none, the report would stay as default-constructed.
Json TokenReportProbe::run(const Options& options) {
  // The sources and the service share this calendar, and the query names the same zone, so they
  // agree on where a day begins.
  const TokenCalendar calendar =
      TokenCalendar::named(options.timeZone).value_or(TokenCalendar::utc());
  // Taken once and used for the clock, the scans and the query, so the report does not shift with
  // the time the run takes.
  const Instant now = options.now.value_or(base::now());
  DevinTokenRecordSource::Seams devinSeams;
  devinSeams.calendar = calendar;
  // makeMessageChanges stays unset, so each pass walks the message folders itself instead of
  // waiting for a watch to report a change.
  OpenCodeTokenRecordSource::Seams openSeams;
  openSeams.calendar = calendar;
  // The concrete pointers are kept beside the service's list, because the counters read around
  // each pass are not reached through TokenRecordSource here.
  auto devin = std::make_shared<DevinTokenRecordSource>(options.cacheDirectory, devinSeams);
  auto opencode = std::make_shared<OpenCodeTokenRecordSource>(options.cacheDirectory, openSeams);
  TokenRecordService::Options serviceOptions;
  serviceOptions.calendar = calendar;
  serviceOptions.clock = [now] { return now; };
  ClaudeTokenRecordSource::Options claudeOptions;
  claudeOptions.cacheDirectory = options.cacheDirectory;
  claudeOptions.calendar = calendar;
  // An unset variable leaves no entry at all, which differs from an entry holding an empty string.
  if (const char* folder = std::getenv("CLAUDE_CONFIG_DIR"))
    claudeOptions.environment["CLAUDE_CONFIG_DIR"] = folder;
  auto claude = std::make_shared<ClaudeTokenRecordSource>(std::move(claudeOptions));
  CodexTokenRecordSource::Options codexOptions;
  codexOptions.cacheDirectory = options.cacheDirectory;
  codexOptions.calendar = calendar;
  if (const char* folder = std::getenv("CODEX_HOME"))
    codexOptions.environment["CODEX_HOME"] = folder;
  auto codex = std::make_shared<CodexTokenRecordSource>(std::move(codexOptions));
  const std::vector<std::shared_ptr<TokenRecordSource>> sources{claude, codex, devin, opencode};
  auto service = TokenRecordService::make(sources, serviceOptions);
  service->setAnalyticsEnabled(true);

  // Guards scans and flushed, which the callbacks change and this function waits on.
  std::mutex lock;
  std::condition_variable installed;
  int scans = 0;
  service->setOnSnapshotInstalled([&] {
    std::lock_guard guard(lock);
    ++scans;
    installed.notify_all();
  });

  TokenAnalyticsQuery query;
  query.preset = options.preset;
  query.customStartDay = options.startDay;
  query.customEndDay = options.endDay;
  query.timeZone = options.timeZone;
  query.asOf = now;
  query.staleAfter = 3600;

  Json passes = Json::array();
  TokenAnalyticsReport report;
  for (int pass = 0; pass < options.passes; ++pass) {
    // These counters run on from pass to pass, so a pass's share is the value after it less the
    // value before: 1 open before and 1 after gives 0.
    const auto devinBefore = devin->stats();
    const auto opensBefore = opencode->databaseOpens();
    const auto foldsBefore = devin->analyticsFolds();
    const std::int64_t claudeBefore = claude->diagnosticBytesRead;
    const std::int64_t codexBefore = codex->diagnosticBytesRead;
    TokenRecordScanContext context;
    // The ninth pass is only 0.008 s after the first, far below OpenCode's 120 s retry time, so a
    // failed read is not tried again within one run.
    context.now = now + pass * 1e-3;  // a new refresh; nothing else moves
    context.homeDirectory = options.home;
    {
      std::unique_lock guard(lock);
      // With four sources the first pass waits for a count of 4 and the second for 8. The target
      // is taken before the refresh, so that no snapshot of this pass is missed. The lock is
      // released during the refresh because the callback takes it too; a count reached before the
      // wait begins is still seen, since the wait tests its condition first.
      const int target = scans + static_cast<int>(sources.size());
      guard.unlock();
      service->refresh(context);
      guard.lock();
      installed.wait(guard, [&] { return scans >= target; });
    }
    report = TokenAnalyticsEngine::report(service->latestAnalyticsSnapshots(), query);
    const auto devinAfter = devin->stats();
    passes.push_back(Json{
        {"devinRowsProbed", devinAfter.probedRows - devinBefore.probedRows},
        {"devinRowsExtracted", devinAfter.extractedRows - devinBefore.extractedRows},
        {"openCodeDatabaseOpens", opencode->databaseOpens() - opensBefore},
        {"devinAnalyticsFolds", devin->analyticsFolds() - foldsBefore},
        {"claudeBytesRead", claude->diagnosticBytesRead - claudeBefore},
        {"codexBytesRead", codex->diagnosticBytesRead - codexBefore},
    });
  }
  // The callback refers to local variables of this function, so it is taken off once the last pass
  // has been counted.
  service->setOnSnapshotInstalled({});
  // The caches go out on the sources' own lanes; the run waits for them
  // (a minute at most), so that the next run starts from them.
  bool flushed = false;
  // The function passed second drops the work it is handed, so the time limit that holds here is
  // the wait_for below. The snapshots given to the last callback are not used, as the report is
  // already made.
  service->flushCaches(
      60, [](TokenRecordService::SteadyTime, std::function<void()>) {},
      TokenRecordService::steadyNow,
      [&](std::vector<TokenRecordSnapshot>) {
        std::lock_guard guard(lock);
        flushed = true;
        installed.notify_all();
      });
  {
    std::unique_lock guard(lock);
    installed.wait_for(guard, std::chrono::minutes(1), [&] { return flushed; });
  }
  service->beginStopping();
  service->waitForRunningScans();  // so that the service ends here, its lanes joined
  Json out = Json::object();
  out["report"] = toJson(report);
  out["passes"] = std::move(passes);
  return out;
}

}  // namespace oskel::engine
