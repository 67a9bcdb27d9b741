#include "engine/core/access/staged_wal_copies.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/hash.h"
#include "engine/core/access/database_snapshot_copy.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/access/private_snapshot_directories.h"
#include "engine/core/access/read_only_database.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

using StagingResult = DatabaseResult<std::optional<std::string>, StagingError>;

std::string pathOf(const std::string& location) {
  return ReadOnlyDatabase::filePath(location).value_or(location);
}

std::int64_t nanos(const WinTimespec& t) {
  return t.tv_sec * 1000000000 + t.tv_nsec;
}

bool isRegularSourceFile(const WinStat& st) {
  return (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfreg;
}

// Byte copy of the source into `name` in the open private folder.
std::optional<StagingError> streamCopy(const std::string& from, int folderFd,
                                       const std::string& name) {
  base::OwnedFd source(
      WinPosix::open(from, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (source.get() < 0) return StagingError{StagingError::Kind::noSuchFile, errno};
  base::OwnedFd target(PrivateFolder::createFile(folderFd, name));
  if (target.get() < 0) return StagingError{StagingError::Kind::noWritePermission, -target.get()};
  std::vector<char> buffer(StagedWALCopies::kCopyBuffer);
  for (;;) {
    std::int64_t got =
        WinPosix::read(source.get(), buffer.data(), static_cast<std::int64_t>(buffer.size()));
    if (got == 0) return std::nullopt;
    if (got < 0) return StagingError{StagingError::Kind::unknownReadError, errno};
    std::int64_t done = 0;
    while (done < got) {
      std::int64_t n = WinPosix::write(target.get(), buffer.data() + done, got - done);
      if (n <= 0) return StagingError{StagingError::Kind::unknownWriteError, n < 0 ? errno : 0};
      done += n;
    }
  }
}

}  // namespace

std::optional<DatabaseFileSignature> DatabaseFileSignature::read(const std::string& location) {
  ScanWork::add(ScanWork::Counter::fileStats, 2);
  const std::string path = pathOf(location);
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0 || !isRegularSourceFile(st)) return std::nullopt;
  DatabaseFileSignature s;
  s.dbInode = st.st_ino;
  s.dbSize = st.st_size;
  s.dbMtimeNS = nanos(st.st_mtimespec);
  WinStat wal;
  if (WinPosix::stat(path + "-wal", false, wal) == 0 && isRegularSourceFile(wal)) {
    s.walInode = wal.st_ino;
    s.walSize = wal.st_size;
    s.walMtimeNS = nanos(wal.st_mtimespec);
  }
  int fd = WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec);
  if (fd < 0) return std::nullopt;
  unsigned char header[256] = {};
  std::int64_t got = WinPosix::pread(fd, header, sizeof header, 0);
  WinPosix::close(fd);
  if (got <= 0) return std::nullopt;
  ScanWork::add(ScanWork::Counter::bytesRead, got);
  s.headerFingerprint =
      DatabaseSnapshotCopy::headerFingerprint(header, static_cast<std::size_t>(got));
  s.walMode = got >= 20 && header[18] == 2 && header[19] == 2;
  return s;
}

Json toJson(const DatabaseFileSignature& v) {
  return JsonObjectWriter()
      .field("dbInode", v.dbInode)
      .field("dbSize", v.dbSize)
      .field("dbMtimeNS", v.dbMtimeNS)
      .field("walInode", v.walInode)
      .field("walSize", v.walSize)
      .field("walMtimeNS", v.walMtimeNS)
      .field("headerFingerprint", v.headerFingerprint)
      .field("walMode", v.walMode)
      .take();
}

void fromJson(const Json& j, DatabaseFileSignature& out) {
  JsonObjectReader r(j, "a database file signature");
  r.required("dbInode", out.dbInode);
  r.required("dbSize", out.dbSize);
  r.required("dbMtimeNS", out.dbMtimeNS);
  r.required("walInode", out.walInode);
  r.required("walSize", out.walSize);
  r.required("walMtimeNS", out.walMtimeNS);
  r.required("headerFingerprint", out.headerFingerprint);
  r.required("walMode", out.walMode);
}

std::string StagedWALCopies::stagingParent() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return KnownFolders::userTemporary();
}

std::optional<std::string> StagedWALCopies::base() {
  if (baseURL_) return baseURL_;
  const std::string parent = stagingParent();
  const std::string folder =
      parent + "/" + kFolderPrefix + std::to_string(PrivateFolder::currentProcessId());
  // Made private, or accepted only when it already is ours and private; a
  // folder someone else planted under this name means no staging.
  int fd = PrivateFolder::openOrCreate(folder);
  if (fd < 0) return std::nullopt;
  WinPosix::close(fd);
  if (!cleanedOnce_) {
    cleanedOnce_ = true;
    PrivateSnapshotDirectories::prepare(folder, parent, kFolderPrefix);
  }
  baseURL_ = folder;
  return baseURL_;
}

std::string StagedWALCopies::dirName(const std::string& canonical) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(base::fnv1a64(canonical)));
  return std::string("r-") + hex;
}

StagingResult StagedWALCopies::stage(const std::string& dbURL,
                                     const DatabaseFileSignature& signature,
                                     const std::string& canonical) {
  if (signature.dbSize > kMaxDatabaseBytes) return std::optional<std::string>();
  auto folder = base();
  if (!folder) return std::optional<std::string>();
  const std::string path = pathOf(dbURL);
  const std::array<std::optional<RuntimeFileStamp>, 3> content = {
      RuntimeFileStamp::read(path), RuntimeFileStamp::read(path + "-wal"),
      RuntimeFileStamp::read(path + "-journal")};

  auto known = staged_.find(canonical);
  if (known != staged_.end() && known->second.signature == signature &&
      known->second.content == content) {
    WinStat st;
    if (WinPosix::stat(known->second.url, false, st) == 0)
      return std::optional<std::string>(known->second.url);
  }

  const std::string sub = dirName(canonical);
  base::OwnedFd baseFd(PrivateFolder::openExisting(*folder));
  if (baseFd.get() < 0) return StagingError{StagingError::Kind::folderNotCreated, -baseFd.get()};
  base::OwnedFd subFd(PrivateFolder::openOrCreateChild(baseFd.get(), sub));
  if (subFd.get() < 0) return StagingError{StagingError::Kind::folderNotCreated, -subFd.get()};
  const std::string copy = *folder + "/" + sub + "/main.db";

  if (auto failed = streamCopy(path, subFd.get(), "main.db")) return *failed;
  if (!PrivateFolder::isRegularFile(subFd.get(), "main.db-wal")) {
    int fd = PrivateFolder::createFile(subFd.get(), "main.db-wal");
    if (fd < 0) return StagingError{StagingError::Kind::noWritePermission, -fd};
    WinPosix::close(fd);
  }

  if (DatabaseFileSignature::read(path) == signature) {
    staged_[canonical] = Staged{signature, content, copy};
    return std::optional<std::string>(copy);
  }
  // The database changed while it was copied: the copy cannot be trusted.
  // Its folder is closed first: Windows removes no folder that is open.
  subFd.reset();
  PrivateFolder::removeTree(baseFd.get(), sub);
  staged_.erase(canonical);
  return std::optional<std::string>();
}

DatabaseResult<std::string, StagingError> StoreOpen::target(const std::string& dbURL,
                                                            const DatabaseFileSignature& signature,
                                                            const std::string& canonical,
                                                            StagedWALCopies& staging) {
  if (signature.walMode && signature.walInode == 0) {
    WinStat st;
    if (WinPosix::stat(pathOf(dbURL) + "-journal", false, st) != 0) {
      auto staged = staging.stage(dbURL, signature, canonical);
      if (!staged) return staged.error();
      return staged->value_or(dbURL);
    }
  }
  return dbURL;
}

bool StoreOpen::isSnapshotHandleIOError(const ReadOnlyDatabaseError& error) {
  return error.kind == ReadOnlyDatabaseError::Kind::sqliteError &&
         error.message.find("I/O error") != std::string::npos;
}

}  // namespace oskel::engine
