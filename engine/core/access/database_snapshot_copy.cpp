#include "engine/core/access/database_snapshot_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/hash.h"
#include "base/never_destroyed.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/access/private_snapshot_directories.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

using Kind = ReadOnlyDatabaseError::Kind;

constexpr std::int64_t kMaxTransfer = 2147483647;

std::optional<std::string>& snapshotRoot() {
  static base::NeverDestroyed<std::optional<std::string>> root;
  return *root;
}
bool snapshotRootPrepared = false;

// The call and its errno, then what the errno means: a full disk is named as
// the copy's own problem, since the source itself is fine.
ReadOnlyDatabaseError ioWithErrno(const char* text, int errnoValue) {
  std::string message = std::string(text) + std::to_string(errnoValue);
  if (errnoValue == WinPosix::kENoSpc)
    message += " (no room for the snapshot copy)";
  else if (errnoValue > 0)
    message += " (" + std::generic_category().message(errnoValue) + ")";
  return ReadOnlyDatabaseError::io(std::move(message));
}

bool isRegular(const WinStat& st) {
  return (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfreg;
}

// Nothing of the source moved: the main file (and its log, or the absence of
// any log or journal) stats as it did when its signature was taken.
bool sourceUnmoved(const std::string& path, const SourceSignature& s, bool checkWalType) {
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0) return false;
  if (DatabaseSnapshotCopy::fileSignatureFrom(st) != s.db) return false;
  if (s.wal) {
    WinStat w;
    if (WinPosix::stat(path + "-wal", false, w) != 0) return false;
    if (checkWalType && !isRegular(w)) return false;
    return DatabaseSnapshotCopy::fileSignatureFrom(w) == *s.wal;
  }
  WinStat other;
  return WinPosix::stat(path + "-wal", false, other) != 0 &&
         WinPosix::stat(path + "-journal", false, other) != 0;
}

// Copies [start, end) at the same offsets. A short source means it shrank
// or vanished while copying.
DatabaseResult<std::monostate, SnapshotError> copyBytes(int from, int to, std::int64_t start,
                                                        std::int64_t end) {
  std::vector<unsigned char> buffer(static_cast<std::size_t>(DatabaseSnapshotCopy::kCopyBuffer));
  while (start < end) {
    std::int64_t want = std::min<std::int64_t>(end - start, DatabaseSnapshotCopy::kCopyBuffer);
    std::int64_t got = WinPosix::pread(from, buffer.data(), want, start);
    if (got <= 0) return SnapshotError(SourceIncoherent{});
    ScanWork::add(ScanWork::Counter::bytesRead, got);
    ScanWork::add(ScanWork::Counter::snapshotBytesWritten, got);
    std::int64_t done = 0;
    while (done < got) {
      std::int64_t n = WinPosix::pwrite(to, buffer.data() + done,
                                        std::min(got - done, kMaxTransfer), start + done);
      if (n <= 0)
        return SnapshotError(ioWithErrno("pwrite dst errno=", n < 0 ? errno : WinPosix::kEIo));
      done += n;
    }
    start += got;
  }
  return std::monostate{};
}

// Large sources are given a moment and checked again before copying, so a
// copy of hundreds of megabytes is not spent on a source that is moving.
bool stabilityProbe(const std::string& path, const SourceSignature& s) {
  WinPosix::usleep(DatabaseSnapshotCopy::stabilityProbeMicros);
  return sourceUnmoved(path, s, false);
}

}  // namespace

OpenedSource::OpenedSource(OpenedSource&& other) noexcept
    : signature(other.signature), dbFd(other.dbFd), walFd(other.walFd) {
  other.dbFd = -1;
  other.walFd = -1;
}

OpenedSource::~OpenedSource() {
  close();
}

void OpenedSource::close() {
  if (dbFd >= 0) WinPosix::close(dbFd);
  if (walFd >= 0) WinPosix::close(walFd);
  dbFd = -1;
  walFd = -1;
}

std::mutex& DatabaseSnapshotCopy::cacheLock() {
  static base::NeverDestroyed<std::mutex> lock;
  return *lock;
}

std::uint64_t DatabaseSnapshotCopy::headerFingerprint(const unsigned char* bytes,
                                                      std::size_t count) {
  std::uint64_t h = count;
  for (std::size_t i = 0; i < count; ++i) {
    h ^= bytes[i];
    h *= base::kFnv1a64Prime;
  }
  return h;
}

FileSignature DatabaseSnapshotCopy::fileSignatureFrom(const WinStat& st) {
  return FileSignature{st.st_ino, st.st_size,
                       st.st_mtimespec.tv_sec * 1000000000 + st.st_mtimespec.tv_nsec,
                       st.st_ctimespec.tv_sec * 1000000000 + st.st_ctimespec.tv_nsec, st.st_dev};
}

DatabaseResult<std::string> DatabaseSnapshotCopy::canonicalize(const std::string& path) {
  auto final = WinPosix::finalPath(path);
  if (!final) return ReadOnlyDatabaseError::of(Kind::notFound);
  return *final;
}

DatabaseResult<OpenedSource, SnapshotError> DatabaseSnapshotCopy::openSource(
    const std::string& path) {
  const std::int32_t flags = WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec;
  int dbFd = WinPosix::open(path, flags);
  if (dbFd < 0) {
    int e = errno;
    if (e == WinPosix::kENoEnt || e == WinPosix::kENotDir)
      return SnapshotError(ReadOnlyDatabaseError::of(Kind::notFound));
    if (e == WinPosix::kELoop)
      return SnapshotError(ReadOnlyDatabaseError::of(Kind::notRegularFile));
    return SnapshotError(ioWithErrno("open db errno=", e));
  }
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  OpenedSource source(SourceSignature{}, dbFd, -1);
  WinStat st;
  if (WinPosix::fstat(dbFd, st) != 0) return SnapshotError(ioWithErrno("fstat db errno=", errno));
  if (!isRegular(st)) return SnapshotError(ReadOnlyDatabaseError::of(Kind::notRegularFile));
  source.signature.db = fileSignatureFrom(st);

  unsigned char header[256] = {};
  std::int64_t want = std::min<std::int64_t>(st.st_size, sizeof header);
  std::int64_t got = 0;
  if (want > 0) {
    got = WinPosix::pread(dbFd, header, want, 0);
    if (got < 0) return SnapshotError(SourceIncoherent{});
    ScanWork::add(ScanWork::Counter::bytesRead, got);
  }
  source.signature.headerFingerprint = headerFingerprint(header, static_cast<std::size_t>(got));
  source.signature.walMode = got >= 20 && header[18] == 2 && header[19] == 2;

  int walFd = WinPosix::open(path + "-wal", flags);
  if (walFd >= 0) {
    source.walFd = walFd;
    ScanWork::add(ScanWork::Counter::fileStats, 1);
    WinStat w;
    if (WinPosix::fstat(walFd, w) != 0)
      return SnapshotError(ioWithErrno("fstat wal errno=", errno));
    if (!isRegular(w)) return SnapshotError(ReadOnlyDatabaseError::of(Kind::sidecarUnsafe));
    source.signature.wal = fileSignatureFrom(w);
  } else {
    int e = errno;
    if (e == WinPosix::kENoEnt || e == WinPosix::kENotDir) {
      ScanWork::add(ScanWork::Counter::fileStats, 1);
      WinStat j;
      // A journal beside a database without a log: a rollback transaction is
      // under way and the main file may be half written.
      if (WinPosix::stat(path + "-journal", false, j) == 0)
        return SnapshotError(SourceIncoherent{});
    } else if (e == WinPosix::kELoop) {
      return SnapshotError(ReadOnlyDatabaseError::of(Kind::sidecarUnsafe));
    } else {
      return SnapshotError(ioWithErrno("open wal errno=", e));
    }
  }
  return source;
}

bool DatabaseSnapshotCopy::readsSame(const SourceSignature& generation,
                                     const SourceSignature& now) {
  return generation == now;
}

DatabaseResult<std::string> DatabaseSnapshotCopy::snapshotCacheRoot() {
  std::lock_guard guard(cacheLock());
  if (snapshotRoot()) return *snapshotRoot();
  std::string base = KnownFolders::userTemporary();
  std::string root = base + "/" + kRootPrefix + std::to_string(PrivateFolder::currentProcessId());
  // Made private, or accepted only when it already is ours and private: a
  // folder planted under this name by someone else is refused.
  int fd = PrivateFolder::openOrCreate(root);
  if (fd < 0) return ioWithErrno("create snapshot root errno=", -fd);
  WinPosix::close(fd);
  if (!snapshotRootPrepared) {
    snapshotRootPrepared = true;
    PrivateSnapshotDirectories::prepare(root, base, kRootPrefix);
  }
  snapshotRoot() = root;
  return root;
}

std::string DatabaseSnapshotCopy::directoryName(const std::string& key) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(base::fnv1a64(key)));
  return std::string("s-") + hex;
}

GenerationFolder DatabaseSnapshotCopy::newGenerationFolder(const std::string& root,
                                                           const std::string& key) {
  return GenerationFolder{root, directoryName(key), "g-" + base::randomUuidString()};
}

void DatabaseSnapshotCopy::removeGeneration(const GenerationFolder& folder) {
  int rootFd = PrivateFolder::openExisting(folder.root);
  if (rootFd < 0) return;
  int sourceFd = PrivateFolder::openOrCreateChild(rootFd, folder.source);
  if (sourceFd >= 0) {
    PrivateFolder::removeTree(sourceFd, folder.name);
    WinPosix::close(sourceFd);
  }
  WinPosix::close(rootFd);
}

DatabaseResult<CopiedGeneration, SnapshotError> DatabaseSnapshotCopy::copyCoherent(
    const std::string& path, const std::string& /*key*/, const GenerationFolder& into,
    bool cloneOnly) {
  auto opened = openSource(path);
  if (!opened) return opened.error();
  OpenedSource& source = *opened;
  const SourceSignature& s = source.signature;

  std::int64_t walSize = s.wal ? s.wal->size : 0;
  if (walSize > kMaxWalBytes || s.db.size + walSize > kMaxTotalBytes)
    return SnapshotError(ReadOnlyDatabaseError::of(Kind::sourceTooLarge));

  // The generation folder: inside the checked private root, each level
  // created private and opened without following links.
  base::OwnedFd rootFd(PrivateFolder::openExisting(into.root));
  if (rootFd.get() < 0) return SnapshotError(ioWithErrno("open generation errno=", -rootFd.get()));
  base::OwnedFd sourceFd(PrivateFolder::openOrCreateChild(rootFd.get(), into.source));
  if (sourceFd.get() < 0)
    return SnapshotError(ioWithErrno("open generation errno=", -sourceFd.get()));
  base::OwnedFd folder(PrivateFolder::openOrCreateChild(sourceFd.get(), into.name));
  if (folder.get() < 0) return SnapshotError(ioWithErrno("open generation errno=", -folder.get()));

  if (s.walMode && !s.wal) {
    int fd = PrivateFolder::createFile(folder.get(), "main.db-wal");
    if (fd < 0) return SnapshotError(ioWithErrno("create empty wal errno=", -fd));
    WinPosix::close(fd);
  }
  if (cloneOnly) return SnapshotError(ReadOnlyDatabaseError::of(Kind::sourceTooLarge));

  if (s.db.size + (source.walFd >= 0 ? walSize : 0) > kStabilityProbeAbove &&
      !stabilityProbe(path, s))
    return SnapshotError(SourceIncoherent{});

  {
    base::OwnedFd dst(PrivateFolder::createFile(folder.get(), "main.db"));
    if (dst.get() < 0) return SnapshotError(ioWithErrno("open dst errno=", -dst.get()));
    auto copied = copyBytes(source.dbFd, dst.get(), 0, s.db.size);
    if (!copied) return copied.error();
  }
  if (source.walFd >= 0) {
    base::OwnedFd dst(PrivateFolder::createFile(folder.get(), "main.db-wal"));
    if (dst.get() < 0) return SnapshotError(ioWithErrno("open dst errno=", -dst.get()));
    auto copied = copyBytes(source.walFd, dst.get(), 0, walSize);
    if (!copied) return copied.error();
  }
  if (!sourceUnmoved(path, s, true)) return SnapshotError(SourceIncoherent{});
  return CopiedGeneration{s, s.db.size + walSize};
}

}  // namespace oskel::engine
