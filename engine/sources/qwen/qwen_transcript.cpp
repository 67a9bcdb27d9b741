/*
 * Reads a session's transcript piece by piece and folds its lines into the facts of the latest
 * turn. advance() compares the open file with the cursor, resets it if the file was replaced or
 * rewritten, then cuts new bytes into lines; line() applies the format and version gates and hands
 * accepted lines to QwenTurnFold::apply(). The cursor carries all state between calls, and its
 * offset moves only past finished or skipped data, so a stopped read resumes without counting a
 * line twice.
 */
#include "engine/sources/qwen/qwen_transcript.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/internet_date_time.h"
#include "base/owned_fd.h"
#include "engine/core/access/outside_path.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {
namespace {

using QwenJSONScan::Fields;
using QwenJSONScan::Value;

// True for a member of whatever kind, even false or null.
bool has(const Fields& f, std::string_view name) {
  return f.find(name) != f.end();
}

std::optional<double> number(const Fields& f, std::string_view name) {
  auto it = f.find(name);
  if (it == f.end() || it->second.kind != Value::Kind::number) return std::nullopt;
  return it->second.number;
}

// The result points into the map and lives only as long as it does.
const Value* object(const Fields& f, std::string_view name) {
  auto it = f.find(name);
  if (it == f.end() || it->second.kind != Value::Kind::object) return nullptr;
  return &it->second;
}

bool sameTime(const WinTimespec& a, const WinTimespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Only these members are extracted from a line, so a name newly used in apply() or line() must be
// added here too.
const QwenJSONScan::Names& QwenTurnFold::fields() {
  static const QwenJSONScan::Names names = {
      "version",        "sessionId",     "type",    "subtype",     "timestamp",
      "daemonPromptId", "promptId",      "uuid",    "provenance",  "systemPayload",
      "model",          "usageMetadata", "agentId", "isSidechain", "cwd"};
  return names;
}

std::optional<std::string> QwenTurnFold::string(const Fields& fields, std::string_view name) {
  auto s = QwenJSONScan::stringField(fields, name);
  // An empty or oversized string looks the same to callers as a missing one.
  if (s == nullptr || s->empty() || s->size() > 4096) return std::nullopt;
  return *s;
}

void QwenTurnFold::apply(const Fields& f, std::string_view bytes, const std::string& sessionID) {
  if (string(f, "sessionId") != sessionID) return;
  // Presence alone rules a line out: even "isSidechain":false is ignored.
  if (has(f, "agentId") || has(f, "isSidechain")) return;
  // Runs before the type is checked, so a line of another type can also update the folder.
  if (auto cwd = OutsidePath::absolute(string(f, "cwd"))) folder = cwd;
  auto type = string(f, "type");
  if (!type) return;
  auto subtype = string(f, "subtype");
  auto provenance = string(f, "provenance");
  const bool userStart = *type == "user" && !subtype &&
                         (!provenance || *provenance == "real_user" || *provenance == "mod_prompt");
  const bool attempt = *type == "system" && subtype == "turn_attempt";
  if (userStart || attempt) {
    auto prompt = string(f, "daemonPromptId");
    auto ts = string(f, "timestamp");
    auto at = ts ? QwenTranscriptReader::timestamp(*ts) : std::nullopt;
    auto uuid = string(f, "uuid");
    // A turn began but cannot be identified. The old facts stay, marked uncertain, until a valid
    // start replaces the fold.
    if (!prompt || !at || !uuid) {
      uncertain = true;
      return;
    }
    // An attempt for the current prompt restarts the fold, clearing tokens and end; one for
    // another prompt is ignored. If no prompt is known, the attempt serves as the start.
    if (attempt && promptID && *prompt != *promptID) return;
    // The fresh fold also clears uncertain and usageLost. The folder is carried over because it
    // belongs to the session rather than to one turn.
    const auto keptFolder = folder;
    *this = QwenTurnFold{};
    start = at;
    promptID = prompt;
    sequence = uuid;
    historyID = string(f, "promptId");
    folder = keptFolder;
    return;
  }
  if (*type == "system" && subtype == "turn_result") {
    const Value* payload = object(f, "systemPayload");
    if (payload == nullptr) {
      uncertain = true;
      return;
    }
    static const QwenJSONScan::Names wanted = {"promptId", "state", "endedAt"};
    auto p = QwenJSONScan::fields(bytes, payload->range, wanted);
    if (!p) {
      uncertain = true;
      return;
    }
    auto prompt = string(*p, "promptId");
    auto state = string(*p, "state");
    auto endedAt = number(*p, "endedAt");
    // Checked before the prompt is compared, so a malformed result raises doubt whichever prompt
    // it names. A state outside these three, or an endedAt of 0, never sets an end.
    if (!prompt || !state ||
        (*state != "completed" && *state != "cancelled" && *state != "error") || !endedAt ||
        !std::isfinite(*endedAt) || *endedAt <= 0) {
      uncertain = true;
      return;
    }
    if (!promptID || *prompt != *promptID) return;
    // Milliseconds to seconds: 1767261700000 becomes 1767261700.
    end = base::Instant::fromUnixSeconds(*endedAt / 1000.0);
    reason = state;
    return;
  }
  if (*type == "assistant") {
    if (!start || end) return;
    // Assistant lines are matched through promptId, which the start line stored as historyID. A
    // line without one is counted for the current turn.
    if (auto history = string(f, "promptId"); history && (!historyID || *historyID != *history))
      return;
    if (auto m = string(f, "model")) model = m;
    if (const Value* usage = object(f, "usageMetadata")) {
      static const QwenJSONScan::Names wanted = {"totalTokenCount", "candidatesTokenCount",
                                                 "thoughtsTokenCount"};
      auto u = QwenJSONScan::fields(bytes, usage->range, wanted);
      if (!u) return;
      // Adds one count to a sum. A missing count changes nothing; a bad one leaves the sum as it
      // was and sets usageLost. Below 9e15 a double holds whole numbers exactly, so the cast loses
      // nothing.
      auto add = [&](std::optional<std::int64_t>& sum, std::string_view name) {
        auto it = u->find(name);
        if (it == u->end()) return;
        const Value& v = it->second;
        if (v.kind != Value::Kind::number || v.number < 0 || v.number >= 9e15 ||
            std::trunc(v.number) != v.number) {
          usageLost = true;
          return;
        }
        std::int64_t result = 0;
        if (__builtin_add_overflow(sum.value_or(0), static_cast<std::int64_t>(v.number), &result)) {
          usageLost = true;
          return;
        }
        sum = result;
      };
      add(total, "totalTokenCount");
      add(output, "candidatesTokenCount");
      // Output is candidates plus thoughts, so 10 and 5 give 15.
      add(output, "thoughtsTokenCount");
    }
  }
}

bool QwenTranscriptReader::isVerifiedVersion(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Empty parts are kept, so "0..1" splits into three parts and is refused for its empty middle
  // one.
  while (true) {
    auto j = text.find('.', i);
    parts.push_back(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parts.size() != 3) return false;
  std::int64_t n[3];
  for (int k = 0; k < 3; ++k) {
    auto p = parts[static_cast<std::size_t>(k)];
    if (p.empty()) return false;
    for (char c : p) {
      // from_chars would accept a minus sign, so digits are checked first.
      if (c < '0' || c > '9') return false;
    }
    auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), n[k]);
    if (error != std::errc{} || end != p.data() + p.size()) return false;
  }
  return n[0] == 0 && n[1] >= 27;
}

std::optional<base::Instant> QwenTranscriptReader::timestamp(std::string_view text) {
  if (text.size() > 40) return std::nullopt;
  return base::parseInternetDateTimeEither(text);
}

void QwenTranscriptReader::reset(QwenTranscriptCursor& c, std::uint64_t size) {
  ++c.resets;
  c.fold = QwenTurnFold{};
  c.disabled.reset();
  c.scanned = 0;
  // Only the last 8 MiB are read. A 9 MiB file starts at 1 MiB, probably inside a line, so
  // everything up to the first newline is dropped.
  c.offset = size < kWindow ? 0 : size - kWindow;
  c.skippingToNewline = size > kWindow;
}

void QwenTranscriptReader::line(std::string_view data, QwenTranscriptCursor& c,
                                const std::string& sessionID) {
  if (data.empty()) return;
  auto f = QwenJSONScan::fields(data, {0, data.size()}, QwenTurnFold::fields());
  if (!f) {
    // A broken line raises doubt but does not stop the reading, unlike the two gates below.
    c.fold.uncertain = true;
    return;
  }
  if (auto subtype = QwenTurnFold::string(*f, "subtype")) {
    // An unknown turn_ subtype disables the file too, as the turn could no longer be followed by
    // attempts and results alone.
    if (subtype->starts_with("managed_session_") ||
        (subtype->starts_with("turn_") && *subtype != "turn_attempt" &&
         *subtype != "turn_result")) {
      c.disabled = QwenTranscriptCursor::Disabled::managedFormat;
      return;
    }
  }
  auto version = QwenTurnFold::string(*f, "version");
  if (!version || !isVerifiedVersion(*version)) {
    c.disabled = QwenTranscriptCursor::Disabled::version;
    return;
  }
  c.fold.apply(*f, data, sessionID);
}

QwenTranscriptReader::Status QwenTranscriptReader::advance(
    QwenTranscriptCursor& c, const std::string& path, const std::string& sessionID,
    std::int64_t& budget, base::Instant deadline, const Clock& clock) {
  if (budget <= 0 || !(clock() < deadline)) return Status::stopped;
  ++c.opens;
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  // NONBLOCK keeps a FIFO from hanging the open, and NOFOLLOW refuses a link as the last path
  // component. The type is then checked on the descriptor, so it concerns the very file that is
  // read.
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow |
                                            WinPosix::kOCloexec | WinPosix::kONonblock));
  if (!fd.ok()) {
    const int e = errno;
    return e == WinPosix::kENoEnt || e == WinPosix::kENotDir ? Status::missing : Status::unreadable;
  }
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg)
    return Status::unreadable;
  const std::uint64_t size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  // Inode 0 marks an unused cursor, so the first call resets it.
  const bool same = c.inode != 0 && c.inode == st.st_ino && c.device == st.st_dev;
  bool resetNow = !same;
  // A disabled file stays disabled, whatever is appended, until another file takes its place.
  if (same && c.disabled) return Status::disabled;
  if (same) {
    const bool unchanged = size == c.size && sameTime(st.st_mtimespec, c.modified) &&
                           sameTime(st.st_ctimespec, c.changed);
    if (unchanged && c.scanned == size) return Status::done;
    // Growth counts as appending. With 500 bytes scanned, a size of 400, or 500 with new times,
    // means a rewrite and a reset; 700 continues.
    if (size < c.scanned || (!unchanged && c.scanned != 0 && size == c.scanned)) resetNow = true;
  }
  if (resetNow) {
    reset(c, size);
    c.device = st.st_dev;
    c.inode = st.st_ino;
  }
  c.size = size;
  c.modified = st.st_mtimespec;
  c.changed = st.st_ctimespec;

  std::string pending;
  std::string buffer;
  std::uint64_t position = c.offset;
  while (position < size) {
    if (!(clock() < deadline)) return Status::stopped;
    const std::uint64_t want = std::min<std::uint64_t>(kChunk, size - position);
    // A chunk is read only if the budget covers it whole; bytes a short read did not deliver are
    // given back below.
    if (budget - static_cast<std::int64_t>(want) < 0) return Status::stopped;
    budget -= static_cast<std::int64_t>(want);
    ++c.chunks;
    buffer.resize(want);
    const auto n = WinPosix::pread(fd.get(), buffer.data(), static_cast<std::int64_t>(want),
                                   static_cast<std::int64_t>(position));
    // The file became shorter after fstat. scanned is not updated, so the next call looks again.
    if (n == 0) return Status::stopped;
    if (n < 0) return Status::unreadable;
    budget += static_cast<std::int64_t>(want) - n;
    c.bytesRead += static_cast<std::uint64_t>(n);
    ScanWork::add(ScanWork::Counter::logBytesRead, n);
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t nl = chunk.find('\n'); nl != std::string_view::npos;
         nl = chunk.find('\n', from)) {
      const std::string_view before = chunk.substr(from, nl - from);
      if (c.skippingToNewline) {
        c.skippingToNewline = false;
      } else if (pending.size() + before.size() > kMaxLine) {
        pending.clear();
        c.fold.uncertain = true;
      } else {
        pending.append(before);
        line(pending, c, sessionID);
        pending.clear();
      }
      if (c.disabled) return Status::disabled;
      // Moved only after the line was applied: token counts are added up, so reading a line twice
      // would inflate them.
      c.offset = position + nl + 1;
      from = nl + 1;
    }
    const std::string_view rest = chunk.substr(from);
    if (!c.skippingToNewline && pending.size() + rest.size() > kMaxLine) {
      pending.clear();
      c.skippingToNewline = true;
      c.fold.uncertain = true;
    } else if (!c.skippingToNewline) {
      pending.append(rest);
    }
    // While an overlong line is skipped, the offset moves along, so the next call need not read
    // its start again.
    if (c.skippingToNewline) c.offset = position + static_cast<std::uint64_t>(n);
    position += static_cast<std::uint64_t>(n);
  }
  // An unfinished last line is not applied. The offset stays at its start, and the line is read
  // again once the file grows.
  c.scanned = size;
  return Status::done;
}

}  // namespace oskel::engine
