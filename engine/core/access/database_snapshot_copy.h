#pragma once
// Coherent private copies of live SQLite databases. The engine never opens
// another program's database in place: it copies the main file and its
// write-ahead log into a private generation folder and proves the copy shows
// one moment of the source (nothing moved while it was copied). The
// generation cache builds on these copies; `ReadOnlyDatabase` is what callers
// hold.
//
// Layout: <temporary folder>/ormlet-readonly-snapshots-<pid>/s-<hash of the
// cache key>/g-<UUID>/{main.db, main.db-wal}. Every folder on the way is
// private to the current user, and every file in it is created without
// following links.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/core/access/read_only_database_error.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

// Identity and version of one file, from a stat.
struct FileSignature {
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNS = 0;
  std::int64_t ctimeNS = 0;
  std::int32_t device = 0;
  bool operator==(const FileSignature&) const = default;
};

// One observation of a database source.
struct SourceSignature {
  FileSignature db;
  std::optional<FileSignature> wal;
  std::uint64_t headerFingerprint = 0;
  bool walMode = false;
  bool operator==(const SourceSignature&) const = default;
};

// The source changed while it was read, or was caught inside a rollback
// transaction. Never leaves the snapshot store: the build tries again.
struct SourceIncoherent {
  bool operator==(const SourceIncoherent&) const = default;
};

using SnapshotError = std::variant<ReadOnlyDatabaseError, SourceIncoherent>;

// A source opened for copying: its signature and its open descriptors (the
// log's is -1 when there is none). Closes them when it goes.
class OpenedSource {
 public:
  OpenedSource(SourceSignature signature, int dbFd, int walFd)
      : signature(signature), dbFd(dbFd), walFd(walFd) {}
  OpenedSource(OpenedSource&& other) noexcept;
  OpenedSource& operator=(OpenedSource&&) = delete;
  OpenedSource(const OpenedSource&) = delete;
  ~OpenedSource();
  void close();

  SourceSignature signature;
  int dbFd = -1;
  int walFd = -1;
};

// Where one generation lives: root / source / name.
struct GenerationFolder {
  std::string root;
  std::string source;  // "s-" and the hash of the cache key
  std::string name;    // "g-" and a fresh UUID
  std::string path() const { return root + "/" + source + "/" + name; }
  std::string databasePath() const { return path() + "/main.db"; }
  bool operator==(const GenerationFolder&) const = default;
};

struct CopiedGeneration {
  SourceSignature signature;
  std::int64_t bytes = 0;  // main file plus log
};

class DatabaseSnapshotCopy {
 public:
  static constexpr const char* kRootPrefix = "ormlet-readonly-snapshots-";
  static constexpr std::int64_t kMaxWalBytes = 536870912;         // 512 MiB
  static constexpr std::int64_t kMaxTotalBytes = 2147483648;      // 2 GiB
  static constexpr std::int64_t kStabilityProbeAbove = 67108864;  // 64 MiB
  static constexpr std::uint32_t stabilityProbeMicros = 20000;
  static constexpr std::int64_t kCopyBuffer = 1048576;

  // The source's final path with every link resolved; `notFound` otherwise.
  static DatabaseResult<std::string> canonicalize(const std::string& path);
  static DatabaseResult<OpenedSource, SnapshotError> openSource(const std::string& canonicalPath);
  // A generation copied under `generation` still reads the same as a source
  // observed as `now`.
  static bool readsSame(const SourceSignature& generation, const SourceSignature& now);
  // The process's snapshot root, made private on first use.
  static DatabaseResult<std::string> snapshotCacheRoot();
  static std::string directoryName(const std::string& key);
  // A new generation folder location for `key` under `root` (not yet made).
  static GenerationFolder newGenerationFolder(const std::string& root, const std::string& key);
  // Copies the source into `into` and proves the copy coherent.
  static DatabaseResult<CopiedGeneration, SnapshotError> copyCoherent(
      const std::string& canonicalPath, const std::string& key, const GenerationFolder& into,
      bool cloneOnly);
  // Deletes a generation folder with its contents; failures are ignored.
  static void removeGeneration(const GenerationFolder& folder);

  // The fingerprint of a header: FNV-1a-style from the byte count.
  static std::uint64_t headerFingerprint(const unsigned char* bytes, std::size_t count);
  static FileSignature fileSignatureFrom(const WinStat& st);

  // Guards the snapshot root and the generation cache.
  static std::mutex& cacheLock();
};

}  // namespace oskel::engine
