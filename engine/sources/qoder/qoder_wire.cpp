/*
 * Reads limited parts of Qoder's files and decodes them into typed values. A session log path
 * gives the root and run from which the manifest path is built, the manifest ties the run to a
 * process, and a log line becomes one QoderEvent. Decoding is strict: a missing required member or
 * a wrong type yields nullopt for the whole value, never a half-filled one.
 */
#include "engine/sources/qoder/qoder_wire.h"

#include <charconv>
#include <vector>

#include "base/internet_date_time.h"
#include "base/json.h"
#include "base/owned_fd.h"
#include "engine/core/access/outside_path.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

constexpr std::size_t kMaxLine = 262'144;

// Empty pieces are kept so that callers can reject them: "a//b" gives "a", "" and "b", and an
// empty text gives one empty piece. The pieces point into s.
std::vector<std::string_view> splitKeepingEmpty(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (true) {
    auto j = s.find(sep, i);
    parts.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parts;
}

const base::Json* member(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> requiredString(const base::Json& j, const char* key) {
  auto v = member(j, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> requiredInteger(const base::Json& j, const char* key) {
  auto v = member(j, key);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in the
  // conversion below.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<std::int32_t> int32(const base::Json& j, const char* key) {
  auto v = requiredInteger(j, key);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// A string member that must be a string when present.
bool optionalString(const base::Json& j, const char* key, std::optional<std::string>& out) {
  auto v = member(j, key);
  // Absent and null both pass and leave out as it was.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

}  // namespace

std::optional<QoderWire::Segment> QoderWire::segment(std::string_view path) {
  if (!OutsidePath::isAbsolute(path)) return std::nullopt;
  constexpr std::string_view kMarker = "/logs/sessions/";
  // The last marker counts, so the root may itself contain one.
  // "/r/logs/sessions/p1/s1/segments/r1.jsonl" gives root "/r", project p1, session s1 and run r1.
  auto at = path.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  auto pieces = splitKeepingEmpty(path.substr(at + kMarker.size()), '/');
  if (pieces.size() != 4 || pieces[2] != "segments" || !pieces[3].ends_with(".jsonl"))
    return std::nullopt;
  // The pieces go into row IDs, and the run into the manifest path, so empty pieces and dot steps
  // are refused.
  for (auto p : pieces) {
    if (p.empty() || p == "." || p == "..") return std::nullopt;
  }
  // The ending ".jsonl" has 6 characters, so a name shorter than 7 has no run.
  if (pieces[3].size() < 7) return std::nullopt;
  return Segment{std::string(path), std::string(path.substr(0, at)), std::string(pieces[0]),
                 std::string(pieces[1]), std::string(pieces[3].substr(0, pieces[3].size() - 6))};
}

std::optional<std::string> QoderWire::read(const std::string& path, std::int64_t offset,
                                           std::int64_t cap) {
  // A link as the last path component is refused, and opening a FIFO does not block.
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow |
                                            WinPosix::kOCloexec | WinPosix::kONonblock));
  if (!fd.ok()) return std::nullopt;
  WinStat st;
  // Checked on the open descriptor, so the file tested is the one read below, even if the path is
  // replaced meanwhile.
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg)
    return std::nullopt;
  // An empty string means that nothing was asked for; nullopt means unreadable.
  if (cap < 1) return std::string();
  std::string buffer(static_cast<std::size_t>(cap), '\0');
  auto n = WinPosix::pread(fd.get(), buffer.data(), cap, offset);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  ScanWork::add(ScanWork::Counter::bytesRead, n);
  return buffer;
}

std::optional<base::Instant> QoderWire::parseTime(std::string_view text) {
  return base::parseInternetDateTime(text, true);
}

// Leaves out model.response.completed, which QoderEvent::decode() still reads for the model.
const std::set<std::string>& QoderWire::vocabulary() {
  static const std::set<std::string> types = {"turn.started", "turn.finished",
                                              "permission.requested", "permission.resolved",
                                              "permission.failed"};
  return types;
}

const std::set<std::string>& QoderWire::reasons() {
  static const std::set<std::string> r = {"end_turn", "abort", "error", "max_turns"};
  return r;
}

std::optional<QoderManifest> QoderManifest::decode(std::string_view bytes) {
  // A manifest over 65,536 bytes arrives cut off from the scan's read and fails to parse here.
  auto parsed = base::parseJson(bytes, base::JsonLimits{65'536, 16});
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const auto& j = parsed.value();
  QoderManifest m;
  auto runID = requiredString(j, "run_id");
  auto started = requiredString(j, "started_at");
  auto pid = int32(j, "pid");
  auto ppid = int32(j, "ppid");
  auto role = requiredString(j, "process_role");
  auto version = requiredString(j, "cli_version");
  auto cwd = requiredString(j, "cwd");
  auto project = requiredString(j, "project_id");
  auto logs = member(j, "log_files");
  if (!runID || !started || !pid || !ppid || !role || !version || !cwd || !project ||
      logs == nullptr || !logs->is_object())
    return std::nullopt;
  auto process = requiredString(*logs, "process");
  if (!process) return std::nullopt;
  // The values are positional, so their order must follow the fields of QoderManifest.
  return QoderManifest{*runID, *started, *pid, *ppid, *role, *version, *cwd, *project, *process};
}

// Accepts 1.1.55 and later within major version 1: 1.1.55 and 1.2.0 pass, while 1.1.54, 2.0.0 and
// 1.1.55-beta do not.
bool QoderManifest::supported() const {
  auto pieces = splitKeepingEmpty(cliVersion, '.');
  if (pieces.size() != 3) return false;
  std::int64_t numbers[3];
  for (int i = 0; i < 3; ++i) {
    auto p = pieces[static_cast<std::size_t>(i)];
    if (p.empty()) return false;
    for (char c : p) {
      // Also keeps out a minus sign, which from_chars would accept.
      if (c < '0' || c > '9') return false;
    }
    auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), numbers[i]);
    if (error != std::errc{} || end != p.data() + p.size()) return false;
  }
  const bool version =
      numbers[0] == 1 && (numbers[1] >= 2 || (numbers[1] == 1 && numbers[2] >= 55));
  return version && !processRole.empty() && processLog == "qodercli.log";
}

std::optional<QoderEvent> QoderEvent::decode(std::string_view line) {
  if (line.size() > kMaxLine) return std::nullopt;
  auto parsed = base::parseJson(line, base::JsonLimits{kMaxLine, 32});
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const auto& j = parsed.value();
  QoderEvent e;
  auto ts = requiredString(j, "ts");
  auto seq = requiredInteger(j, "seq");
  auto level = requiredString(j, "level");
  auto type = requiredString(j, "type");
  if (!ts || !seq || !level || !type) return std::nullopt;
  e.ts = *ts;
  e.seq = *seq;
  e.level = *level;
  e.type = *type;
  if (!optionalString(j, "turn_id", e.turnID) || !optionalString(j, "tool_call_id", e.toolCallID))
    return std::nullopt;
  // Only these three types have a data member that is read, and for them it must be an object.
  // Other types leave e.data unset, whatever their data holds.
  const char* key = e.type == "turn.started"               ? "is_subagent"
                    : e.type == "turn.finished"            ? "reason"
                    : e.type == "model.response.completed" ? "model"
                                                           : nullptr;
  if (key != nullptr) {
    auto data = member(j, "data");
    if (data == nullptr || !data->is_object()) return std::nullopt;
    Fields f;
    auto v = member(*data, key);
    // A missing or null member is allowed and leaves the field empty, but e.data is still set.
    if (v != nullptr && !v->is_null()) {
      if (e.type == "turn.started") {
        if (!v->is_boolean()) return std::nullopt;
        f.isSubagent = v->get<bool>();
      } else {
        if (!v->is_string()) return std::nullopt;
        (e.type == "turn.finished" ? f.reason : f.model) = v->get<std::string>();
      }
    }
    e.data = f;
  }
  return e;
}

}  // namespace oskel::engine
