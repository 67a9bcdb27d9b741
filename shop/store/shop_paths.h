#pragma once
// The shop's one gate to the disk. Every path the shop reads, writes, creates
// or deletes lies under the state root and is reached without passing a link
// or a mount point below it. The checks are not only made before use: each
// operation walks from the root's open descriptor, one folder at a time,
// refusing links as it opens them, and acts on the descriptor it reached, so
// a link swapped in after a check is still refused.
//
// Platforms implement this header (shop_paths_linux.cpp, shop_paths_win32.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned_fd.h"

namespace oskel::shop {

class UnsafePathException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PackVerificationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Size and last-write time (UTC ticks of 100 ns since 0001-01-01) of a file.
struct FileStamp {
  std::int64_t Size = 0;
  std::int64_t Modified = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class EntryKind { File, Folder, Link, Other };

struct FolderEntry {
  std::string Name;
  EntryKind Kind = EntryKind::Other;
};

// A plain file under the state root held open for reading and writing, and
// locked against every other holder that locks it, so that two writers of
// one file fail instead of interleaving.
class ShopFile {
 public:
  ShopFile(base::OwnedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  std::int64_t Size() const;
  // Empties the file.
  void Truncate();
  // Writes the bytes at the end of the file, straight to the system.
  void Append(std::string_view bytes);
  const std::string& Path() const { return path_; }

 private:
  base::OwnedFd fd_;
  std::string path_;
};

class ShopPaths {
 public:
  // The root made absolute, without trailing separator, and resolved when it
  // is a link. Paths spelled through the given root are rebased onto the
  // resolved one.
  explicit ShopPaths(const std::string& stateRoot);

  const std::string& Root() const;
  std::string Packs() const { return Root() + "/Packs"; }
  std::string Catalogue() const { return Root() + "/Catalogue"; }
  std::string Downloads() const { return Root() + "/Downloads"; }

  // Raises UnsafePathException "outside the state root", "link in a shop
  // path" or "mount point in a shop path" (on Windows, where links, junctions
  // and mount points are all reparse points, "reparse point in a shop
  // path"); other failures of the file system pass as std::system_error.
  // Windows compares the root without regard to letter case, as its file
  // names are.
  void Check(const std::string& path) const;
  void CreateDirectory(const std::string& path) const;
  void WriteAtomic(const std::string& path, std::string_view bytes) const;
  // Nothing when the file or a folder on the way is missing, or the file is
  // larger than `limit`. A name that holds anything but a plain file (a
  // pipe, a device, a folder) is refused before a byte is read: the open
  // never waits for a writer.
  std::optional<std::string> ReadSmall(const std::string& path, std::int64_t limit) const;
  // A plain file's stamp; nothing for a missing file, a folder or a link.
  std::optional<FileStamp> Stamp(const std::string& path) const;
  // When a plain file or folder was last changed (UTC ticks, as a stamp);
  // nothing for a missing entry, a link or anything else.
  std::optional<std::int64_t> Modified(const std::string& path) const;
  // The present time in the same ticks.
  static std::int64_t NowTicks();
  // Whether `name` is a temporary file `WriteAtomic` makes beside its target
  // ("." + target + "." + 32 hex digits + ".tmp").
  static bool AtomicTemporary(std::string_view name);
  void DeleteTree(const std::string& path) const;
  // `Stamp` of each relative path below the folder, which is opened once.
  std::vector<std::optional<FileStamp>> StampsBelow(
      const std::string& folder, const std::vector<std::string>& relatives) const;

  // Creates the file (it must not exist; never through a link) in an
  // existing folder and writes the bytes.
  void CreateFile(const std::string& path, std::string_view bytes) const;
  // Opens the file in an existing folder, creating it when `create` and it
  // is missing. Nothing when the name holds anything but a plain file (a
  // link, folder, device or pipe): the name is opened without following a
  // link and the type is taken from the open file itself, so nothing is
  // swapped in between. Raises std::system_error when the file is missing
  // (not `create`) or another holder has it locked.
  std::optional<ShopFile> OpenPlainFile(const std::string& path, bool create) const;
  // Lower-case hexadecimal SHA-256 of a plain file, read front to back.
  std::string Sha256File(const std::string& path) const;
  // Renames a file or folder; both ends under the root.
  void Move(const std::string& from, const std::string& to) const;
  // When `path` itself is a symbolic link (or, on Windows, a junction),
  // renames that link beside it to "<name>.link-<32 hex>" without following
  // it, so that the shop's own file or folder can be made in its place and
  // the user's link is kept. The new path; nothing when no link is there.
  std::optional<std::string> MoveLinkAside(const std::string& path) const;
  // Exchanges two folders in one step. Raises std::system_error with
  // std::errc::function_not_supported where the file system refuses.
  void Exchange(const std::string& a, const std::string& b) const;
  bool IsFolder(const std::string& path) const;
  // The entries directly in a folder (mount points count as links).
  std::vector<FolderEntry> List(const std::string& folder) const;
  // Every entry below the folder, depth first, as a "/"-separated path
  // relative to it; links are reported and never followed.
  void Walk(const std::string& folder,
            const std::function<void(const std::string& relative, EntryKind kind)>& visit) const;

  // Test seam: called before every change on disk with the operation's name
  // ("mkdir", "create", "write", "move", "exchange", "delete") and its path.
  void SetBeforeChange(std::function<void(const std::string&, const std::string&)> hook);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The failure for a name that holds something else than a plain file: says
// what stands there ("... is a FIFO (named pipe), not a plain file").
UnsafePathException NotPlainFile(const std::string& path);

// A new random GUID as 32 lower-case hexadecimal digits.
std::string RandomGuidHex();

// The parts of a "/"-separated relative path, empty ones dropped.
std::vector<std::string> SplitRelative(const std::string& relative);

}  // namespace oskel::shop
