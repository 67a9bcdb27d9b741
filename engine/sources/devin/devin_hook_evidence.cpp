/*
 * Reads a directory of small JSON run records and keeps, for each session, the record observed
 * last. The scan lists the files, orders them newest first and passes up to kMaxFiles of them
 * through the parser, which yields a record or nothing. A caller's memo carries parse results from
 * one scan to the next, keyed by file name and matched on modification time and size. A file that
 * yields no record is passed over without a diagnostic.
 */
#include "engine/sources/devin/devin_hook_evidence.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "base/json.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/small_file.h"
#include "engine/sources/devin/devin_timestamp.h"

namespace oskel::engine {
namespace {

using Record = DevinHookEvidence::RunRecord;

const base::Json* member(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> string(const base::Json& j, const char* key) {
  auto v = member(j, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<base::Instant> time(const base::Json& j, const char* key) {
  return DevinHookEvidence::parseTimestamp(string(j, key));
}

// When stat fails the defaults stay, so the file sorts behind those with a known time and is among
// the first the cap drops.
struct Entry {
  std::string name;
  WinTimespec mtime{INT64_MIN, 0};  // the distant past when unknown
  std::int64_t size = -1;
};

}  // namespace

std::optional<base::Instant> DevinHookEvidence::parseTimestamp(
    const std::optional<std::string>& text) {
  return parseDevinTimestamp(text, true);
}

std::optional<DevinHookEvidence::RunRecord> DevinHookEvidence::parse(std::string_view bytes) {
  if (static_cast<std::int64_t>(bytes.size()) > kMaxFileBytes) return std::nullopt;
  auto parsed =
      base::parseJson(bytes, base::JsonLimits{static_cast<std::size_t>(kMaxFileBytes), 32});
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const base::Json& j = parsed.value();
  auto version = member(j, "schemaVersion");
  if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != 1)
    return std::nullopt;
  // An absent or non-string source is an empty optional, which compares unequal to the text, so it
  // is refused too.
  if (string(j, "source") != "devin") return std::nullopt;
  Record r;
  auto runID = string(j, "runID");
  auto sessionID = string(j, "sessionID");
  auto phase = string(j, "phase");
  auto observedAt = time(j, "observedAt");
  auto sequence = member(j, "sequence");
  if (!runID || runID->empty() || !sessionID || sessionID->empty() || !phase || !observedAt)
    return std::nullopt;
  if (sequence == nullptr || !sequence->is_number_integer() || sequence->get<std::int64_t>() < 0)
    return std::nullopt;
  if (sequence->is_number_unsigned() &&
      sequence->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  r.runID = *runID;
  r.sessionID = *sessionID;
  r.phase = *phase;
  r.observedAt = *observedAt;
  r.sequence = sequence->get<std::int64_t>();
  // From here on fields are optional: one that is missing or malformed stays unset and does not
  // refuse the record.
  r.startedAt = time(j, "startedAt");
  r.endedAt = time(j, "endedAt");
  r.waitingReason = string(j, "waitingReason");
  // A number taken as an integer; below 1 or beyond 32 bits: no owner.
  if (auto owner = member(j, "ownerPID"); owner != nullptr && owner->is_number()) {
    // The range is tested on the double, before the cast, because casting a value that does not
    // fit is undefined. 1.9 becomes 1; 0.9 becomes 0 and leaves no owner.
    const double pid = std::trunc(owner->get<double>());
    if (pid >= 1 && pid <= 2147483647.0) r.ownerPID = static_cast<std::int32_t>(pid);
  }
  r.ownerStartedAt = time(j, "ownerStartedAt");
  r.activity = string(j, "activity");
  if (auto root = string(j, "sourceRoot"); root && !root->empty()) r.sourceRoot = root;
  return r;
}

DevinHookEvidence::ScanResult DevinHookEvidence::scan(const std::string& directory, Memo* memo) {
  ScanResult result;
  const auto& fm = FileSystemFacade::standard();
  // A missing directory is an empty result without a diagnostic; only a failed listing sets one.
  if (!fm.fileExists(directory)) return result;
  auto names = fm.contentsOfDirectory(directory, false);
  if (!names) {
    result.diagnostic = "observed-runs directory unreadable at " + directory;
    return result;
  }
  std::vector<Entry> entries;
  for (const auto& name : *names) {
    // ".json" alone has five characters, so six demands a name before the extension.
    if (name.size() < 6 || !name.ends_with(".json")) continue;
    Entry e{name};
    WinStat st;
    if (WinPosix::stat(joinPath(directory, name), false, st) == 0) {
      e.mtime = st.st_mtimespec;
      e.size = st.st_size;
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    // Names break ties in time, so the order, and with it the cap, does not depend on the
    // listing's order.
    return a.name > b.name;
  });
  if (memo) {
    std::set<std::string> listed;
    for (const auto& e : entries) listed.insert(e.name);
    // Pruned against the full listing, before the cap, so a file beyond the cap keeps its memo
    // entry while it exists.
    std::erase_if(memo->records, [&](const auto& r) { return !listed.contains(r.first); });
  }
  const std::size_t count = std::min(entries.size(), kMaxFiles);
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = entries[i];
    std::optional<Record> record;
    auto remembered = memo ? memo->records.find(e.name) : decltype(memo->records.end()){};
    if (memo && remembered != memo->records.end() && remembered->second.mtime == e.mtime &&
        remembered->second.size == e.size) {
      ++memo->skipped;
      // May be empty: a refused file is remembered as well, and is not parsed again until its time
      // or size changes.
      record = remembered->second.record;
    } else {
      // The extra byte lets parse see that a file is over the limit, instead of taking its cut-off
      // head for the whole.
      auto bytes = SmallFile::head(joinPath(directory, e.name), kMaxFileBytes + 1);
      if (bytes) record = parse(*bytes);
      if (memo) {
        ++memo->reads;
        memo->records[e.name] = Memo::Entry{e.mtime, e.size, record};
      }
    }
    if (!record) continue;
    auto it = result.recordsBySession.find(record->sessionID);
    if (it == result.recordsBySession.end()) {
      // On equal observedAt, sequence 5 replaces 4; if both are equal the first one stays, which
      // came from the file earlier in the sort.
      result.recordsBySession.emplace(record->sessionID, *record);
    } else if (record->observedAt > it->second.observedAt ||
               (record->observedAt == it->second.observedAt &&
                record->sequence > it->second.sequence)) {
      it->second = *record;
    }
  }
  return result;
}

}  // namespace oskel::engine
