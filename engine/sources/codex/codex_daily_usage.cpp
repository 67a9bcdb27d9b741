#include "engine/sources/codex/codex_daily_usage.h"

#include <simdjson.h>

#include <cerrno>

#include "base/internet_date_time.h"
#include "base/per_thread.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

constexpr std::string_view kTokenCountMarker = R"("type":"token_count")";

}  // namespace

std::int64_t CodexDailyUsage::tokenDelta(std::string_view line, base::Instant dayStart) {
  if (static_cast<std::int64_t>(line.size()) >= kMaxLineBytes) return 0;
  if (line.find(kTokenCountMarker) == std::string_view::npos) return 0;
  // Only token-count lines get here; the DOM parser keeps their cost low
  // and refuses a line that is no JSON or nests beyond its depth limit.
  auto& parser = base::PerThread<struct DailyUsageParser, simdjson::dom::parser>();
  simdjson::dom::element root;
  if (parser.parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS ||
      !root.is_object())
    return 0;
  std::string_view text;
  if (root["timestamp"].get_string().get(text) != simdjson::SUCCESS) return 0;
  auto at = base::parseInternetDateTime(text, true);
  if (!at) at = base::parseInternetDateTime(text, false);
  if (!at || at->sinceReference < dayStart.sinceReference) return 0;
  simdjson::dom::element node = root;
  for (const char* key : {"payload", "info", "last_token_usage"}) {
    simdjson::dom::element next;
    if (node[key].get(next) != simdjson::SUCCESS || !next.is_object()) return 0;
    node = next;
  }
  // Only a plain integer is a count: one written as a fraction or an
  // exponent (1.5, 1000.0, 2e19), which the parser reads as a double, or
  // beyond 64 bits refuses this line alone rather than count by its
  // leading digits, as the rollout reader does; a count below zero adds
  // nothing rather than take from the day's others.
  std::int64_t whole = 0;
  if (node["total_tokens"].get_int64().get(whole) != simdjson::SUCCESS) return 0;
  return whole > 0 ? whole : 0;
}

CodexDailyUsage::Outcome CodexDailyUsage::todayTotal(const std::set<std::string>& candidatePaths,
                                                     base::Instant dayStart, bool sessionsDirExists,
                                                     base::Instant now) {
  if (!sessionsDirExists) return {Outcome::Kind::unavailable, 0};
  if (!dayStart_ || *dayStart_ != dayStart) {
    // Lines already read belong to the earlier day: only the totals go.
    for (auto& [path, state] : files_) state.dayTotal = 0;
    dayStart_ = dayStart;
  }
  std::int64_t allowance =
      static_cast<std::int64_t>(std::min<std::uint64_t>(maxScanBytes, INT64_MAX));
  const double deadline = now.sinceReference + maxScanInterval;
  const auto pastDeadline = [&] { return base::now().sinceReference >= deadline; };
  bool complete = true;

  for (const auto& path : candidatePaths) {
    WinStat st;
    if (WinPosix::stat(path, true, st) != 0) {
      // A file that is gone adds nothing; one that merely cannot be
      // examined now may hold today's tokens, so the total is not complete.
      if (errno != WinPosix::kENoEnt) complete = false;
      continue;
    }
    FileState state = files_.count(path) ? files_[path] : FileState{};
    if (state.inode != st.st_ino || st.st_size < state.readOffset)
      state = FileState{st.st_ino, 0, std::nullopt, 0};
    if (state.readOffset < st.st_size) {
      if (allowance <= 0 || pastDeadline()) {
        complete = false;
      } else {
        std::int64_t counted = 0;
        TokenUsageJsonl::Options options;
        options.offset = state.readOffset;
        options.maxLineBytes = kMaxLineBytes;
        options.prefixBytes = kMaxLineBytes;
        options.maxBytesToRead = allowance;
        options.resumeState = state.resume;
        options.shouldStop = [&](std::int64_t) { return pastDeadline(); };
        auto progress =
            TokenUsageJsonl::scanBounded(path, options, [&](const TokenUsageJsonl::Line& line) {
              if (!line.truncated) counted += tokenDelta(line.bytes, dayStart);
            });
        if (progress) {
          allowance =
              std::max<std::int64_t>(0, allowance - (progress->readOffset - state.readOffset));
          state.readOffset = progress->readOffset;
          state.resume = progress->resumeState;
          state.dayTotal += counted;
        } else {
          complete = false;
        }
      }
    }
    if (state.readOffset < st.st_size || state.resume) complete = false;
    files_[path] = std::move(state);
  }

  std::erase_if(files_, [&](const auto& entry) {
    return !candidatePaths.contains(entry.first) && entry.second.dayTotal < 1;
  });
  if (!complete) return {Outcome::Kind::indexing, 0};
  std::int64_t sum = 0;
  for (const auto& [path, state] : files_) sum += state.dayTotal;
  return {Outcome::Kind::total, sum};
}

}  // namespace oskel::engine
