// Retention and clearing: the user's session-history policy, read from the
// archive folder, deletes stored runs that ended before the retention cut-off
// or at or before the clearing instant, and prunes memory by the same rule.

#include <algorithm>
#include <cmath>

#include "base/file_io.h"
#include "base/json_writer.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/history/engine_history_store.h"

namespace oskel::engine {
namespace {

constexpr std::size_t kMaxPolicyBytes = 64 * 1024;

// Whole numbers gain ".0", so 0 is written "0.0"; text with an exponent, nan or inf is left alone.
std::string decimalSeconds(double seconds) {
  std::string text = base::formatShortestDouble(seconds);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Takes an optional sign and 1 to 19 digits, nothing else, so strtoll meets neither spaces nor
// trailing text. Nineteen digits can still overflow, as 9999999999999999999 does; errno is cleared
// first because strtoll sets it only on failure.
std::optional<std::int64_t> parseSignedDecimal(const std::string& text) {
  std::size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (at == text.size() || text.size() - at > 19) return std::nullopt;
  if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

}  // namespace

bool EngineHistoryStore::isArchiveDayFile(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Ten characters of date and five of ".json" make 15. The date is checked by shape alone, not
  // against the calendar.
  if (name.size() != 15 || name.substr(10) != ".json") return false;
  for (std::size_t i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

std::optional<Instant> EngineHistoryStore::clearTimeLocked() const {
  if (historyClearedAt_) return historyClearedAt_;
  return archivePolicy_ ? archivePolicy_->clearedAt : std::nullopt;
}

// Runs in full only when the policy file's stamp or the local day has changed. Database rows go
// first and memory after, and the stamp and day are saved last, so a pass that stops early at a
// database error is repeated on the next call.
void EngineHistoryStore::maintainArchivePolicyLocked(Instant now) {
  if (!enabled_ || !archiveDirectory_) return;
  const std::string path = *archiveDirectory_ + "/" + std::string(SessionHistoryPolicy::filename);
  WinStat st;
  if (WinPosix::stat(path, true, st) != 0) return;
  double mtime = static_cast<double>(st.st_mtimespec.tv_sec) +
                 static_cast<double>(st.st_mtimespec.tv_nsec) / 1e9;
  std::string stamp = decimalSeconds(mtime) + "|" + std::to_string(st.st_size);
  bool unchanged = archivePolicyStamp_ == stamp;
  if (!unchanged) {
    auto bytes = base::readFileLimited(path, kMaxPolicyBytes);
    if (!bytes.ok()) return;
    auto policy = base::decodeJson<SessionHistoryPolicy>(*bytes, {kMaxPolicyBytes, 8});
    if (!policy) return;
    archivePolicy_ = *policy;
  }
  Instant day = base::startOfLocalDay(base::localDayOf(now));
  if (unchanged && archivePolicyDay_ == day) return;
  if (!archivePolicy_) return;
  // At least one day is kept, and the cap keeps the cast to int in range. With 30 days on 30 June
  // the cut-off is the start of 31 May.
  auto keepDays = std::clamp<std::int64_t>(archivePolicy_->retentionDays, 1, 1000000);
  Instant cutoff =
      base::startOfLocalDay(base::addDays(base::localDayOf(now), -static_cast<int>(keepDays)));

  HistoryDatabase* db = nullptr;
  try {
    db = &connection();
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    return;
  }
  std::optional<Instant> clearedAt = historyClearedAt_;
  // The later of the two clearings wins, so an older policy file cannot move the clearing back.
  if (archivePolicy_->clearedAt && (!clearedAt || *archivePolicy_->clearedAt > *clearedAt))
    clearedAt = archivePolicy_->clearedAt;
  bool newClearing = clearedAt && historyClearedAt_ != clearedAt;
  // A run without a recorded end is judged by its terminal observation. With neither, the
  // comparison is NULL and the row stays. A run ending exactly at the cut-off is kept (<), one
  // ending at the clearing instant is not (<=).
  std::string predicate = "COALESCE(ended_us,terminal_observed_us)<?";
  std::vector<HistorySQLValue> parameters{HistorySQLValue::instant(cutoff)};
  if (clearedAt) {
    predicate += " OR COALESCE(ended_us,terminal_observed_us)<=?";
    parameters.push_back(HistorySQLValue::instant(clearedAt));
  }
  std::int64_t count = 0;
  try {
    auto rows = db->query("SELECT COUNT(*) FROM invocations WHERE " + predicate, parameters);
    if (!rows.empty() && !rows[0].empty()) count = rows[0][0].asInteger().value_or(0);
    if (count > 0 || newClearing) {
      db->transaction([&] {
        // Events go first: the subquery finds their runs through the invocations rows that the
        // next statement deletes.
        db->execute("DELETE FROM event_log WHERE run_id IN (SELECT run_id FROM invocations WHERE " +
                        predicate + ")",
                    parameters);
        db->execute("DELETE FROM invocations WHERE " + predicate, parameters);
        if (newClearing) {
          db->execute("DELETE FROM observation_spans WHERE start_us<=?",
                      {HistorySQLValue::instant(clearedAt)});
          // Written in the same transaction as the deletions, so neither can take effect without
          // the other.
          metadata(*db, "session_history_cleared_at", decimalSeconds(clearedAt->sinceReference));
        }
        auto revision = db->query("SELECT value FROM metadata WHERE key='history_revision'");
        // A missing or unreadable revision restarts at 1; "7" becomes 8, and the largest value
        // stays put instead of overflowing.
        std::int64_t next = 1;
        if (!revision.empty() && !revision[0].empty()) {
          if (const auto* text = revision[0][0].asText()) {
            if (auto value = parseSignedDecimal(*text))
              next = *value == INT64_MAX ? INT64_MAX : *value + 1;
          }
        }
        metadata(*db, "history_revision", std::to_string(next));
      });
      invalidateHistoryViewsLocked();
    }
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    return;
  }
  // Mirrors the SQL predicate in reverse, so memory and database are pruned by the same bounds.
  auto kept = [&](const HistoryCompletion& c) {
    Instant end = c.effectiveEnd();
    return end >= cutoff && (!clearedAt || end > *clearedAt);
  };
  std::size_t before = memory_.size();
  std::erase_if(memory_, [&](const auto& entry) { return !kept(entry.second); });
  // The branch above has already invalidated the views if it ran; this covers a change in memory
  // alone.
  if (count == 0 && !newClearing && memory_.size() != before) invalidateHistoryViewsLocked();
  std::erase_if(knownLiveRuns_, [&](const auto& entry) {
    return !entry.second.interval.knownThrough || *entry.second.interval.knownThrough < cutoff;
  });
  std::erase_if(pendingCompletions_, [&](const auto& entry) { return !kept(entry.second); });
  // Has to follow the pruning of pendingCompletions_, so that no origin outlives its completion.
  std::erase_if(pendingOrigins_,
                [&](const auto& entry) { return !pendingCompletions_.contains(entry.first); });
  if (newClearing) {
    pendingSpans_.clear();
    lastObservation_.reset();
    knownLiveRuns_.clear();
  }
  historyClearedAt_ = clearedAt;
  historyCutoff_ = cutoff;
  archivePolicyStamp_ = stamp;
  archivePolicyDay_ = day;
  savedState();
}

}  // namespace oskel::engine
