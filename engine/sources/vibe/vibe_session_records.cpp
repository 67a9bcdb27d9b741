/*
 * Turns the bytes of a session store's record files into checked values, or into nothing when one
 * rule fails. The records build on each other: the current pointer is passed to the manifest
 * parse, which must agree with it and then names the state and journal files. The projection-state
 * file wraps an envelope, which is parsed by range inside the same bytes, so the envelope parser
 * also serves text that lies within a larger line. Parsers test size first, then the object, then
 * its members, and build the result last. No state is shared between calls except the constant set
 * of lease versions.
 */
#include "engine/sources/vibe/vibe_session_records.h"

#include <array>
#include <cstdio>

namespace oskel::engine {
namespace {

using VibeJSON::Members;
using VibeJSON::Value;

// Accepts ASCII digits only, so signs and spaces fail, and so does empty text. `digits` relies on
// this having been checked.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects checked digits and has no overflow test; its callers pass at most four, as in a year.
int digits(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

// A record file ends with one line feed; `required` says whether it must.
std::optional<std::string_view> withoutFinalLineFeed(std::string_view bytes, bool required) {
  // Takes off a single line feed: text ending in two keeps one, and a carriage return before it
  // stays.
  if (!bytes.empty() && bytes.back() == '\n') return bytes.substr(0, bytes.size() - 1);
  if (required) return std::nullopt;
  return bytes;
}

// The range covers the whole text, so the ranges of nested values are offsets into these same
// bytes and can be handed back to `VibeJSON::object` together with them.
std::optional<Members> wholeObject(std::string_view bytes, std::span<const std::string_view> keys) {
  return VibeJSON::object(bytes, ByteRange{0, bytes.size()}, keys, false);
}

// Takes the pointer from a member lookup as it is, so a missing member and one of another kind
// fail alike.
bool isObject(const Value* v) {
  return v != nullptr && v->kind == Value::Kind::object;
}

}  // namespace

// The match is exact, case included. An unknown word gives nothing, which makes the envelope
// parser refuse the whole state rather than assume a status.
std::optional<VibeSessionStatus> parseVibeSessionStatus(std::string_view text) {
  if (text == "idle") return VibeSessionStatus::idle;
  if (text == "running") return VibeSessionStatus::running;
  if (text == "blocked") return VibeSessionStatus::blocked;
  if (text == "failed") return VibeSessionStatus::failed;
  if (text == "archived") return VibeSessionStatus::archived;
  return std::nullopt;
}

// The counterpart for turns; only the running state is spelled differently from its enumerator.
std::optional<VibeTurnStatus> parseVibeTurnStatus(std::string_view text) {
  if (text == "in_progress") return VibeTurnStatus::inProgress;
  if (text == "completed") return VibeTurnStatus::completed;
  if (text == "failed") return VibeTurnStatus::failed;
  if (text == "interrupted") return VibeTurnStatus::interrupted;
  return std::nullopt;
}

const std::set<std::int64_t>& VibeLease::verifiedVersions() {
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const std::set<std::int64_t> versions{1};
  return versions;
}

// Each check leaves early, and the lease is built only when all its members hold. The version is
// tested before the other members, as their meaning depends on it.
std::optional<VibeLease> VibeLease::parse(std::string_view bytes, std::string_view sessionID) {
  if (bytes.size() > kMaxBytes) return std::nullopt;
  // With `required` false the helper always returns a value, so the dereference needs no test.
  // Unlike the other records here, a lease may lack its final line feed.
  const std::string_view body = *withoutFinalLineFeed(bytes, false);
  static constexpr std::array<std::string_view, 4> keys{"lease_version", "session_id", "process_id",
                                                        "acquired_at"};
  const std::optional<Members> m = wholeObject(body, keys);
  if (!m) return std::nullopt;
  const std::optional<std::int64_t> version = VibeJSON::integer(*m, "lease_version");
  if (!version || !verifiedVersions().contains(*version)) return std::nullopt;
  const std::string* session = VibeJSON::string(*m, "session_id");
  // The id written in the file must be the one the caller asked for, so a lease of another session
  // is not taken for this one.
  if (session == nullptr || *session != sessionID) return std::nullopt;
  const std::optional<std::int64_t> pid = VibeJSON::integer(*m, "process_id");
  // Zero and negative numbers name no single process, and the upper bound keeps the later cast to
  // 32 bits free of loss.
  if (!pid || *pid < 1 || *pid > 2147483646) return std::nullopt;
  const std::string* acquired = VibeJSON::string(*m, "acquired_at");
  if (acquired == nullptr) return std::nullopt;
  const std::optional<std::int64_t> ms = timestampMs(*acquired);
  if (!ms) return std::nullopt;
  return VibeLease{std::string(sessionID), static_cast<std::int32_t>(*pid), *ms};
}

// Converts the one fixed 24-character UTC form by position. For example,
// "1970-01-02T00:00:01.500Z" is one day and one second, 86401 s, and so gives 86401500.
std::optional<std::int64_t> VibeLease::timestampMs(std::string_view t) {
  // The length test must come first: it keeps the index reads after it within the text.
  if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':' || t[19] != '.' || t[23] != 'Z') {
    return std::nullopt;
  }
  const std::array<std::string_view, 7> parts{t.substr(0, 4),  t.substr(5, 2),  t.substr(8, 2),
                                              t.substr(11, 2), t.substr(14, 2), t.substr(17, 2),
                                              t.substr(20, 3)};
  for (std::string_view p : parts) {
    if (!allDigits(p)) return std::nullopt;
  }
  const int year = digits(parts[0]);
  const int month = digits(parts[1]);
  const int day = digits(parts[2]);
  const int hour = digits(parts[3]);
  const int minute = digits(parts[4]);
  const int second = digits(parts[5]);
  const int millis = digits(parts[6]);
  // Only coarse ranges: day 31 passes for every month here, and second 60 passes at any minute.
  // The day comparison below catches the cases that cross into another day.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  // The calendar carries an impossible day (31 April) into the next month,
  // and a leap second at midnight into the next day: both are refused by
  // comparing the day of the instant built with the day written.
  const std::int64_t seconds = base::daysFromCivil(year, static_cast<unsigned>(month), 1) * 86400 +
                               static_cast<std::int64_t>(day - 1) * 86400 + hour * 3600 +
                               minute * 60 + second;
  // Division truncates toward zero, so negative seconds are shifted first: -1 gives day -1, 31
  // December 1969, where plain division would give day 0. "04-31" builds 1 May, and 1 differs from
  // 31. A second 60 within a day passes: 12:30:60 equals 12:31:00.
  if (base::civilFromDays(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400).day != day)
    return std::nullopt;
  return seconds * 1000 + millis;
}

// The pid alone does not identify a process, since systems reuse pids: one that started after the
// lease was taken cannot be its holder. Both bounds are inclusive, so with `now` at 10000 ms a
// lease of 12000 binds and one of 12001 does not.
bool VibeLease::binds(const ProcessIdentity& process, base::Instant now) const {
  return pid == process.pid && process.startTime.unixMillis() <= acquiredMs &&
         acquiredMs <= now.unixMillis() + 2000;
}

// Allows 1 to 128 ASCII letters, digits, "_" and "-", beginning with a letter or digit. With no
// dot or slash accepted, an id cannot act as a path or as "..", and it cannot start like a command
// option.
bool VibeLease::isSessionID(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(text.front())) return false;
  for (char c : text) {
    if (!alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::optional<VibeCurrentPointer> VibeCurrentPointer::parse(std::string_view bytes,
                                                            std::string_view sessionID) {
  if (bytes.size() > kMaxBytes || bytes.size() < 2) return std::nullopt;
  // The line feed is required here, so a file cut off before its last byte gives nothing.
  const std::optional<std::string_view> body = withoutFinalLineFeed(bytes, true);
  if (!body) return std::nullopt;
  static constexpr std::array<std::string_view, 5> keys{
      "store_format", "store_format_minor", "session_id", "generation", "snapshot_sequence"};
  const std::optional<Members> m = wholeObject(*body, keys);
  if (!m) return std::nullopt;
  const std::string* format = VibeJSON::string(*m, "store_format");
  if (format == nullptr || *format != "mistral.vibe.unified-session-store/v1") return std::nullopt;
  const std::optional<std::int64_t> minor = VibeJSON::integer(*m, "store_format_minor");
  // The format name must match exactly, while the minor number is a lower bound: 8 and anything
  // above it pass.
  if (!minor || *minor < 8) return std::nullopt;
  const std::string* session = VibeJSON::string(*m, "session_id");
  if (session == nullptr || *session != sessionID) return std::nullopt;
  const std::string* generation = VibeJSON::string(*m, "generation");
  // Kept as text, so its leading zeros survive for the comparison with the manifest.
  if (generation == nullptr || generation->size() != 16 || !allDigits(*generation))
    return std::nullopt;
  const std::optional<std::int64_t> sequence = VibeJSON::integer(*m, "snapshot_sequence");
  if (!sequence) return std::nullopt;
  return VibeCurrentPointer{*generation, *sequence};
}

// Refuses both slash and backslash, so a name cannot lead out of its folder or into a deeper one.
// The limit of 128 counts bytes, not characters.
bool VibeManifest::isFileName(std::string_view text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
         text.find('\\') == std::string_view::npos && text.size() <= 128;
}

// Takes the pointer already parsed for the same session and accepts only the manifest that belongs
// to it.
std::optional<VibeManifest> VibeManifest::parse(std::string_view bytes, std::string_view sessionID,
                                                const VibeCurrentPointer& pointer) {
  if (bytes.size() > kMaxBytes || bytes.size() < 2) return std::nullopt;
  const std::optional<std::string_view> body = withoutFinalLineFeed(bytes, true);
  if (!body) return std::nullopt;
  static constexpr std::array<std::string_view, 7> keys{
      "manifest_version",        "session_id",       "generation",
      "snapshot_sequence",       "projection_state", "runtime_state",
      "recovery_journal_segment"};
  const std::optional<Members> m = wholeObject(*body, keys);
  if (!m) return std::nullopt;
  const std::optional<std::int64_t> version = VibeJSON::integer(*m, "manifest_version");
  if (!version || *version != 1) return std::nullopt;
  const std::string* session = VibeJSON::string(*m, "session_id");
  if (session == nullptr || *session != sessionID) return std::nullopt;
  const std::string* generation = VibeJSON::string(*m, "generation");
  // Generation and sequence must both equal the pointer's. If the two files were read from
  // different generations, the mismatch gives nothing instead of a mixed result.
  if (generation == nullptr || *generation != pointer.generation) return std::nullopt;
  const std::optional<std::int64_t> sequence = VibeJSON::integer(*m, "snapshot_sequence");
  if (!sequence || *sequence != pointer.snapshotSequence) return std::nullopt;

  static constexpr std::array<std::string_view, 1> pathKey{"path"};
  // Reads the "path" text of a nested object. It looks into `*body`, the text the member ranges
  // were measured in, and merges each failure into an empty result.
  auto pathOf = [&](std::string_view key) -> std::optional<std::string> {
    const Value* v = VibeJSON::member(*m, key);
    if (!isObject(v)) return std::nullopt;
    const std::optional<Members> inner = VibeJSON::object(*body, v->range, pathKey, false);
    if (!inner) return std::nullopt;
    const std::string* path = VibeJSON::string(*inner, "path");
    if (path == nullptr) return std::nullopt;
    return *path;
  };
  const std::optional<std::string> projection = pathOf("projection_state");
  if (!projection) return std::nullopt;
  const std::optional<std::string> runtime = pathOf("runtime_state");
  if (!runtime) return std::nullopt;
  const Value* segment = VibeJSON::member(*m, "recovery_journal_segment");
  if (!isObject(segment)) return std::nullopt;
  static constexpr std::array<std::string_view, 2> segmentKeys{"path", "first_sequence"};
  const std::optional<Members> seg = VibeJSON::object(*body, segment->range, segmentKeys, false);
  if (!seg) return std::nullopt;
  const std::string* journal = VibeJSON::string(*seg, "path");
  const std::optional<std::int64_t> first = VibeJSON::integer(*seg, "first_sequence");
  // The journal must continue right after the snapshot: for snapshot sequence 41 the first record
  // is 42. A gap would lose records, and an overlap would apply some twice.
  if (journal == nullptr || !first || *first != *sequence + 1) return std::nullopt;
  // The journal path is left out here because it contains a slash; it is compared with one exact
  // text instead.
  if (!isFileName(*projection) || !isFileName(*runtime)) return std::nullopt;
  char expected[48];
  // Pads with zeros to 16 digits: 42 gives "journal/0000000000000042.jsonl". Even the longest
  // 64-bit number makes 34 characters, so the buffer holds it with its end mark.
  std::snprintf(expected, sizeof expected, "journal/%016lld.jsonl", static_cast<long long>(*first));
  if (*journal != expected) return std::nullopt;
  return VibeManifest{*projection, *runtime, *journal, *first};
}

// Checks the wrapper only, that is version, session and final line feed, and leaves the snapshot
// object to `parse`.
std::optional<VibeEnvelope> VibeEnvelope::parseProjectionState(std::string_view bytes,
                                                               std::string_view sessionID) {
  if (bytes.size() > kMaxProjectionBytes || bytes.size() < 2) return std::nullopt;
  const std::optional<std::string_view> body = withoutFinalLineFeed(bytes, true);
  if (!body) return std::nullopt;
  static constexpr std::array<std::string_view, 3> keys{"projection_state_version", "session_id",
                                                        "snapshot"};
  const std::optional<Members> m = wholeObject(*body, keys);
  if (!m) return std::nullopt;
  const std::optional<std::int64_t> version = VibeJSON::integer(*m, "projection_state_version");
  if (!version || *version != 1) return std::nullopt;
  const std::string* session = VibeJSON::string(*m, "session_id");
  if (session == nullptr || *session != sessionID) return std::nullopt;
  const Value* snapshot = VibeJSON::member(*m, "snapshot");
  if (!isObject(snapshot)) return std::nullopt;
  // Passes the whole body with a range, so nothing is copied and nested offsets stay valid.
  return parse(*body, snapshot->range);
}

// Works inward from the format name to session, status, tokens and turn. An absent optional part
// leaves its field empty, but a malformed one refuses the whole envelope, so a caller never gets a
// half-filled state.
std::optional<VibeEnvelope> VibeEnvelope::parse(std::string_view bytes, ByteRange range) {
  // A separate, smaller limit than the file's: a projection file of up to 4 MiB may carry an
  // envelope of at most 1 MiB.
  if (range.size() > kMaxEnvelopeBytes) return std::nullopt;
  static constexpr std::array<std::string_view, 3> keys{"format", "session", "latest_turn"};
  const std::optional<Members> m = VibeJSON::object(bytes, range, keys, false);
  if (!m) return std::nullopt;
  const std::string* format = VibeJSON::string(*m, "format");
  if (format == nullptr || *format != "harness.public-session-state/v1") return std::nullopt;
  const Value* session = VibeJSON::member(*m, "session");
  if (!isObject(session)) return std::nullopt;
  static constexpr std::array<std::string_view, 2> sessionKeys{"status", "token_usage"};
  const std::optional<Members> s = VibeJSON::object(bytes, session->range, sessionKeys, false);
  if (!s) return std::nullopt;
  const Value* status = VibeJSON::member(*s, "status");
  if (!isObject(status)) return std::nullopt;
  static constexpr std::array<std::string_view, 2> statusKeys{"type", "active_turn_id"};
  const std::optional<Members> st = VibeJSON::object(bytes, status->range, statusKeys, false);
  if (!st) return std::nullopt;
  const std::string* type = VibeJSON::string(*st, "type");
  if (type == nullptr) return std::nullopt;
  const std::optional<VibeSessionStatus> sessionStatus = parseVibeSessionStatus(*type);
  if (!sessionStatus) return std::nullopt;
  VibeEnvelope out;
  out.status = *sessionStatus;
  // These two states need the active turn's id. In the other states the member is not read, so an
  // id left there is ignored.
  if (out.status == VibeSessionStatus::running || out.status == VibeSessionStatus::blocked) {
    const std::string* active = VibeJSON::string(*st, "active_turn_id");
    if (active == nullptr) return std::nullopt;
    out.activeTurnID = *active;
  }

  const Value* usage = VibeJSON::member(*s, "token_usage");
  // Absent and null both mean that no counters are known, which is not the same as zero counters.
  if (usage != nullptr && usage->kind != Value::Kind::null) {
    if (usage->kind != Value::Kind::object) return std::nullopt;
    static constexpr std::array<std::string_view, 3> tokenKeys{"input_tokens", "output_tokens",
                                                               "total_tokens"};
    const std::optional<Members> t = VibeJSON::object(bytes, usage->range, tokenKeys, false);
    if (!t) return std::nullopt;
    const auto input = VibeJSON::integer(*t, "input_tokens");
    const auto output = VibeJSON::integer(*t, "output_tokens");
    const auto total = VibeJSON::integer(*t, "total_tokens");
    // All three counters must be present; the total is taken as written, not compared with the sum
    // of the others.
    if (!input || !output || !total) return std::nullopt;
    out.tokens = VibeTokens{*input, *output, *total};
  }

  const Value* latest = VibeJSON::member(*m, "latest_turn");
  if (latest != nullptr && latest->kind != Value::Kind::null) {
    if (latest->kind != Value::Kind::object) return std::nullopt;
    static constexpr std::array<std::string_view, 4> turnKeys{"id", "status", "started_at",
                                                              "completed_at"};
    const std::optional<Members> t = VibeJSON::object(bytes, latest->range, turnKeys, false);
    if (!t) return std::nullopt;
    const std::string* id = VibeJSON::string(*t, "id");
    const std::string* turnStatusText = VibeJSON::string(*t, "status");
    if (id == nullptr || turnStatusText == nullptr) return std::nullopt;
    const std::optional<VibeTurnStatus> turnStatus = parseVibeTurnStatus(*turnStatusText);
    const std::optional<std::int64_t> started = VibeJSON::integer(*t, "started_at");
    if (!turnStatus || !started) return std::nullopt;
    const std::optional<std::int64_t> completed = VibeJSON::integer(*t, "completed_at");
    const bool inProgress = *turnStatus == VibeTurnStatus::inProgress;
    // Equal values are the two contradictions: in progress with a completion time, or ended
    // without one. A completion time that does not read as an integer counts as missing, so an
    // ended turn with one is refused.
    if (inProgress == completed.has_value()) return std::nullopt;
    out.turn = Turn{*id, *turnStatus, *started, completed};
  }
  return out;
}

}  // namespace oskel::engine
