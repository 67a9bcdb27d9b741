/*
 * Turns the bytes of one registration into a ClaudeSessionFile. Loading reads the file under a
 * size cap, passes its bytes and modification time to the parser, then adds the path to the record
 * that comes back. The parser insists on an object with a usable pid, while each other field is
 * looked up on its own and may be absent. No state is kept between calls.
 */
#include "engine/sources/claude/claude_session_file.h"

#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/time.h"
#include "engine/core/access/pid_domain.h"
#include "engine/core/access/polite_file.h"

namespace oskel::engine {
namespace {

std::optional<std::string> text(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The number counts milliseconds since 1970 and keeps its fraction of a second: 1700000000123
// becomes 1700000000.123 seconds.
std::optional<base::Instant> millis(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double ms = it->get<double>();
  if (!std::isfinite(ms)) return std::nullopt;
  return base::Instant::fromUnixSeconds(ms / 1000.0);
}

// "pid" as a 32-bit process id; a fraction is cut off, a value that does
// not fit is no pid.
std::optional<std::int32_t> pidOf(const base::Json& object) {
  auto it = object.find("pid");
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = 0;
  if (it->is_number_unsigned()) {
    value = static_cast<double>(it->get<std::uint64_t>());
  } else if (it->is_number_integer()) {
    value = static_cast<double>(it->get<std::int64_t>());
  } else {
    value = it->get<double>();
  }
  // The negated test also refuses NaN. The range must be checked before the cast, since converting
  // a double that does not fit is undefined: 7.9 gives 7, while 0.5 and 99999999999 give no pid.
  if (!(value >= 1) || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<base::Instant> ClaudeSessionFileParse::parseProcStart(std::string_view text) {
  return WindowsPidDomain::parseProcStart(text);
}

std::optional<ClaudeSessionFile> ClaudeSessionFileParse::parse(
    std::string_view data, const std::optional<base::Instant>& fileModifiedAt) {
  // The limits are applied here as well as in load, so bytes handed straight to parse are bounded
  // too.
  auto parsed =
      base::parseJson(data, base::JsonLimits{static_cast<std::size_t>(maxBytes), maxDepth});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const base::Json& object = *parsed;
  auto pid = pidOf(object);
  if (!pid) return std::nullopt;
  ClaudeSessionFile record;
  record.pid = *pid;
  record.sessionId = text(object, "sessionId");
  record.cwd = text(object, "cwd");
  record.startedAt = millis(object, "startedAt");
  record.procStart = text(object, "procStart");
  record.kind = text(object, "kind");
  record.status = text(object, "status");
  record.entrypoint = text(object, "entrypoint");
  record.name = text(object, "name");
  record.nameSource = text(object, "nameSource");
  record.updatedAt = millis(object, "updatedAt");
  record.statusUpdatedAt = millis(object, "statusUpdatedAt");
  record.pidDomain = text(object, "pidDomain");
  record.fileModifiedAt = fileModifiedAt;
  return record;
}

std::optional<ClaudeSessionFile> ClaudeSessionFileParse::load(const std::string& path) {
  auto contents = PoliteFile::contents(path, maxBytes);
  if (!contents) return std::nullopt;
  auto record = parse(contents->data, contents->modified);
  // Only load knows the path; a record straight from parse has none.
  if (record) record->registrationPath = path;
  return record;
}

}  // namespace oskel::engine
