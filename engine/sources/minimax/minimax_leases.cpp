/*
 * Turns lease files and turn lease texts into a process id with an instance id, refusing whatever
 * deviates from the expected form. Reading a file separates three outcomes: the file is gone, it
 * could not be read, or it was read and holds a lease or none. The small number parsers at the top
 * are shared, so a pid obeys the same rules in both forms.
 */
#include "engine/sources/minimax/minimax_leases.h"

#include <cerrno>
#include <cmath>
#include <vector>

#include "base/json.h"
#include "base/owned_fd.h"
#include "base/utf8.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// True for empty text as well, so callers check for that themselves.
bool allDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A positive pid written plainly: no sign, no leading zero, at most 10 digits.
std::optional<std::int32_t> plainPID(std::string_view text) {
  // The length limit comes before the conversion, which keeps std::stoll from throwing on
  // overflow. 2147483648 still passes here with its ten digits and is refused by the range check.
  if (text.empty() || text.front() == '0' || text.size() > 10 || !allDigits(text))
    return std::nullopt;
  const std::int64_t value = std::stoll(std::string(text));
  if (value < 1 || value > 2147483647) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Only spaces and tabs are stripped. A carriage return stays and makes the line invalid, so
// "4242\r" is refused.
std::optional<std::int32_t> strictPID(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return plainPID(line);
}

// Goes by value, not by spelling: 1.0 is accepted as 1, while 1.5, true and "1" are refused. Below
// 1e15 a double holds every whole number exactly, so the cast loses nothing.
std::optional<std::int64_t> exactInt(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) >= 1e15) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Leading zeros are allowed here, unlike in a pid: "darwin:0000000001" gives 1. Twelve digits
// always fit into 64 bits.
std::optional<std::int64_t> darwinSeconds(std::string_view token) {
  constexpr std::string_view prefix = "darwin:";
  if (!token.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = token.substr(prefix.size());
  if (digits.empty() || digits.size() > 12 || !allDigits(digits)) return std::nullopt;
  return std::stoll(std::string(digits));
}

}  // namespace

// Neither "/" nor "." is allowed, so an id cannot lead out of the lease folder, and the first dot
// in a turn lease text surely ends the id.
bool MiniMaxOwnerLease::isInstanceID(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

MiniMaxLeaseRead MiniMaxOwnerLease::read(const std::string& path, const std::string& instanceID) {
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) {
    // Kept in a variable because later calls may overwrite errno.
    const int error = errno;
    if (error == WinPosix::kENoEnt || error == WinPosix::kENotDir)
      return MiniMaxLeaseRead::missing();
    // With kONofollow a symbolic link in the last place gives this error. It counts as a file that
    // is no lease, not as a failure.
    if (error == WinPosix::kELoop) return MiniMaxLeaseRead::completed(std::nullopt);
    return MiniMaxLeaseRead::failed();
  }
  // Only a regular file is read: a pipe or device in the lease's place is
  // no lease, and is never waited on.
  WinStat st;
  // The check is made on the open descriptor, so it describes the very file that is read below,
  // even if the path is replaced meanwhile.
  if (WinPosix::fstat(fd.get(), st) != 0) return MiniMaxLeaseRead::failed();
  if ((st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfdir)
    return MiniMaxLeaseRead::completed(std::nullopt);
  if ((st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg)
    return MiniMaxLeaseRead::completed(std::nullopt);
  // One byte beyond the limit tells a file of exactly 4096 bytes, which is accepted, from a longer
  // one, which is not.
  std::string bytes(kMaxBytes + 1, '\0');
  const std::int64_t n =
      WinPosix::pread(fd.get(), bytes.data(), static_cast<std::int64_t>(bytes.size()), 0);
  if (n < 0)
    return errno == WinPosix::kEIsDir ? MiniMaxLeaseRead::completed(std::nullopt)
                                      : MiniMaxLeaseRead::failed();
  if (n == 0) return MiniMaxLeaseRead::completed(std::nullopt);
  ScanWork::add(ScanWork::Counter::bytesRead, n);
  if (n > static_cast<std::int64_t>(kMaxBytes)) return MiniMaxLeaseRead::completed(std::nullopt);
  bytes.resize(static_cast<std::size_t>(n));
  return MiniMaxLeaseRead::completed(parse(bytes, instanceID));
}

std::optional<MiniMaxOwnerLease> MiniMaxOwnerLease::parse(std::string_view data,
                                                          const std::string& instanceID) {
  if (!isInstanceID(instanceID) || data.size() > kMaxBytes || !base::isValidUtf8(data))
    return std::nullopt;
  // The line feed is required: a pid without a JSON part is no lease.
  const auto feed = data.find('\n');
  if (feed == std::string_view::npos) return std::nullopt;
  const auto pid = strictPID(data.substr(0, feed));
  if (!pid) return std::nullopt;
  const std::string_view body = base::trimWhitespaceAndNewlines(data.substr(feed + 1));
  const auto json = base::parseJson(body, base::JsonLimits{kMaxBytes, 16});
  if (!json || !json->is_object()) return std::nullopt;
  const auto schema = exactInt(*json, "schemaVersion");
  if (!schema || !isVerifiedSchema(*schema)) return std::nullopt;
  const auto jsonPID = exactInt(*json, "pid");
  // The pid stands in the file twice, and a file whose two copies disagree is refused.
  if (!jsonPID || *jsonPID != *pid) return std::nullopt;
  const auto token = json->find("startToken");
  if (token == json->end() || !token->is_string()) return std::nullopt;
  const auto seconds = darwinSeconds(token->get_ref<const std::string&>());
  if (!seconds) return std::nullopt;
  return MiniMaxOwnerLease{instanceID, *pid, *seconds};
}

std::optional<MiniMaxTurnLeaseOwner> MiniMaxTurnLeaseOwner::parse(std::string_view text) {
  if (text.size() > 256 || !base::isValidUtf8(text)) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto colon = text.find(':', start);
    pieces.push_back(text.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Exactly three pieces are required, so a further colon in the suffix also leads to refusal.
  if (pieces.size() != 3 || pieces[0] != "turn-lease") return std::nullopt;
  const auto pid = plainPID(pieces[1]);
  if (!pid) return std::nullopt;
  const auto dot = pieces[2].find('.');
  // Something must stand on both sides of the first dot. "inst-01.a.b" gives the id "inst-01", and
  // the rest is required but not kept.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= pieces[2].size()) return std::nullopt;
  const std::string_view instance = pieces[2].substr(0, dot);
  if (!MiniMaxOwnerLease::isInstanceID(instance)) return std::nullopt;
  return MiniMaxTurnLeaseOwner{*pid, std::string(instance)};
}

}  // namespace oskel::engine
