/*
 * Describes a log file by its metadata and a hash of its first bytes, and decides from two such
 * descriptions whether reading may go on from an earlier offset. `lstat` needs only the metadata
 * call, while `read` also opens the file; both accept regular files alone. `fileKey` stands apart
 * and follows links. Each metadata call and each read is counted in `ScanWork`.
 */
#include "engine/core/tokens/token_log_file_signature.h"

#include <array>

#include "base/hash.h"
#include "base/owned_fd.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

bool isRegular(const WinStat& st) {
  return (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfreg;
}

// Computed unsigned so that an extreme time wraps instead of overflowing a signed value, which
// would be undefined. 1 s and 500,000,000 ns give 1,500,000,000.
std::int64_t mtimeNanoseconds(const WinStat& st) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(st.st_mtimespec.tv_sec) *
                                       1'000'000'000ULL +
                                   static_cast<std::uint64_t>(st.st_mtimespec.tv_nsec));
}

// Going through 32 bits prevents sign extension: a device of -1 becomes 4294967295.
std::uint64_t deviceOf(const WinStat& st) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.st_dev));
}

}  // namespace

std::optional<TokenFileMeta> TokenFileMeta::lstat(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0 || !isRegular(st)) return std::nullopt;
  return TokenFileMeta{deviceOf(st), st.st_ino, st.st_size, mtimeNanoseconds(st)};
}

std::optional<TokenLogFileSignature> TokenLogFileSignature::read(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0 || !isRegular(st)) return std::nullopt;
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) return std::nullopt;
  std::array<char, kHeadBytes> head{};
  const std::int64_t n = WinPosix::pread(fd.get(), head.data(), kHeadBytes, 0);
  if (n < 0) return std::nullopt;
  std::uint64_t fingerprint = 0;
  if (n > 0) {
    ScanWork::add(ScanWork::Counter::bytesRead, n);
    ScanWork::add(ScanWork::Counter::logBytesRead, n);
    // Only the bytes actually read are hashed, not the zero padding: a file of 100 bytes is
    // fingerprinted over 100 bytes.
    fingerprint = base::fnv1a64(std::string_view(head.data(), static_cast<std::size_t>(n)));
  }
  return TokenLogFileSignature{deviceOf(st), st.st_ino, st.st_size, mtimeNanoseconds(st),
                               fingerprint};
}

bool TokenLogFileSignature::sameIdentityAndPrefix(const TokenLogFileSignature& old,
                                                  std::int64_t committedOffset) const {
  // With equal identity and head, and old size 500 at time 10: size 600 at time 12 passes, size
  // 500 at time 12 fails as a rewrite in place, and size 600 at time 9 fails because time went
  // back.
  return dev == old.dev && ino == old.ino && headFingerprint == old.headFingerprint &&
         size >= committedOffset && mtimeNS >= old.mtimeNS &&
         (size > old.size || mtimeNS == old.mtimeNS);
}

Json toJson(const TokenLogFileSignature& v) {
  return JsonObjectWriter()
      .field("dev", v.dev)
      .field("ino", v.ino)
      .field("size", v.size)
      .field("mtimeNS", v.mtimeNS)
      .field("headFingerprint", v.headFingerprint)
      .take();
}

// The names must match those written by `toJson`. `out` is assigned only after all the reads, so
// leaving early keeps its old value.
void fromJson(const Json& j, TokenLogFileSignature& out) {
  JsonObjectReader r(j, "a log file signature");
  TokenLogFileSignature s;
  r.required("dev", s.dev);
  r.required("ino", s.ino);
  r.required("size", s.size);
  r.required("mtimeNS", s.mtimeNS);
  r.required("headFingerprint", s.headFingerprint);
  out = s;
}

std::string TokenLogIdentity::fileKey(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  // Any kind of file gets an inode key here, folders included. The prefixes keep the two key forms
  // from colliding.
  if (WinPosix::stat(path, true, st) == 0) {
    return "ino:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  return "path:" + standardizedPath(path);
}

}  // namespace oskel::engine
