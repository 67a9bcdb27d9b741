/*
 * Proves which process owns a state folder by chaining independent evidence, and gives no owner as
 * soon as one link fails. proveOwner goes from the lock holder's pid to a process in the scan,
 * then to its open database, then to the runtime record, which must agree on pid and start time.
 * The lock, open-file and record readers are passed in as functions, and the static helpers here
 * have matching signatures.
 */
#include "engine/sources/t3code/t3code_ownership.h"

#include <cmath>

#include "base/internet_date_time.h"
#include "base/json.h"
#include "engine/core/access/file_lock_table.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/session_lock_verifier.h"
#include "engine/core/access/small_file.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// A JSON number without a fraction within the signed 64-bit range.
std::optional<std::int64_t> integer(const base::Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_number_integer()) {
    // Checked before the signed read, since a larger unsigned value would not fit in the result.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return v->get<std::int64_t>();
  }
  const double d = v->get<double>();
  // The upper bound is exclusive because INT64_MAX has no exact double and rounds up to 2^63,
  // which the cast could not hold. 4242.0 passes as 4242, while 4.5 fails the trunc test.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
      d >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(d);
}

const base::Json* member(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

std::optional<T3CodeOwnership::RuntimeRecord> T3CodeOwnership::RuntimeRecord::parse(
    std::string_view bytes) {
  auto parsed = base::parseJson(
      bytes, base::JsonLimits{static_cast<std::size_t>(kMaxRuntimeRecordBytes), 16});
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const auto& j = parsed.value();
  // A missing version compares as nullopt, which is not equal to 1, so it is refused like a wrong
  // one.
  if (integer(member(j, "version")) != 1) return std::nullopt;
  auto pid = integer(member(j, "pid"));
  // The range is tested at 64 bits, before narrowing: 4294971538 would otherwise turn into pid
  // 4242.
  if (!pid || *pid < 1 || *pid > INT32_MAX) return std::nullopt;
  auto started = member(j, "startedAt");
  if (started == nullptr || !started->is_string()) return std::nullopt;
  auto at = base::parseInternetDateTimeEither(started->get<std::string>());
  if (!at) return std::nullopt;
  RuntimeRecord r{static_cast<std::int32_t>(*pid), *at, std::nullopt};
  // The version is optional: if it is absent, not a string or too long, the record still parses,
  // just without it.
  if (auto v = member(j, "serverVersion"); v != nullptr && v->is_string()) {
    // Characters, not bytes: count the code points.
    const auto& text = v->get_ref<const std::string&>();
    std::size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9
    // count as one character.
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    if (characters < 65) r.serverVersion = text;
  }
  return r;
}

std::optional<std::string> T3CodeOwnership::readSmallFile(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  auto bytes = SmallFile::whole(path, kMaxRuntimeRecordBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  ScanWork::add(ScanWork::Counter::bytesRead, static_cast<std::int64_t>(bytes->size()));
  return bytes;
}

std::optional<T3CodeLockAnswer> T3CodeOwnership::systemLockProbe(const std::string& path) {
  WinStat st;
  // The lock is looked up by device and inode rather than by name, so the path has to be resolved
  // first.
  if (WinPosix::stat(path, true, st) != 0) return std::nullopt;
  auto holders = probeFileLock(st.st_dev, st.st_ino);
  if (!holders) return std::nullopt;
  return T3CodeLockAnswer{holders->held, holders->holderPID};
}

T3CodeOwnership::OpenFileTest T3CodeOwnership::verifierOpenFileTest(ScanFDTable& table) {
  // The returned function refers to the caller's table and must not outlive it.
  return [&table](const std::string& path, std::int32_t pid) {
    return SessionLockVerifier::fileIsOpenByProcess(path, pid, &table);
  };
}

std::optional<T3CodeOwner> T3CodeOwnership::proveOwner(const std::string& stateFolder,
                                                       const ScanContext& context,
                                                       const LockProbe& lockProbe,
                                                       const OpenFileProbe& openFileProbe,
                                                       const ReadRuntimeState& readRuntimeState) {
  ScanFDTable table;
  auto isOpen = openFileProbe(table);
  auto lock = lockProbe(stateFolder + "/server-owner.sqlite");
  // A lock that is held but names no process, as with an open-file-description lock, cannot lead
  // to an owner.
  if (!lock || !lock->held || !lock->holderPID || *lock->holderPID <= 0) return std::nullopt;
  const ProcessRecord* holder = context.processForPID(*lock->holderPID);
  if (holder == nullptr) return std::nullopt;
  // An unknown answer (nullopt) counts the same as a file that is not open.
  if (isOpen(stateFolder + "/statev2.sqlite", *lock->holderPID) != std::optional<bool>(true))
    return std::nullopt;
  auto bytes = readRuntimeState(stateFolder + "/server-runtime.json");
  if (!bytes) return std::nullopt;
  auto record = RuntimeRecord::parse(*bytes);
  if (!record || record->pid != holder->identity().pid) return std::nullopt;
  // Allows the record to be 1 ms earlier than the process start, for rounding, and 2 s later than
  // the scan. For a process started at 1000 s, 999.9995 passes and 999.998 does not.
  if (record->startedAt - holder->identity().startTime < -0.001 ||
      record->startedAt > context.now + 2)
    return std::nullopt;
  return T3CodeOwner{holder->identity(), record->serverVersion};
}

}  // namespace oskel::engine
