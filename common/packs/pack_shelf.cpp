/*
 * Resolves a pack identifier to a folder, trying the overlay first and the built-in folder second,
 * and reads facts from the files found there. One mutex guards the overlay, the art cache and the
 * handler list. Folders are checked on disk at every lookup, and descriptors are read afresh, but
 * the art kind is cached until the overlay changes. Methods ending up in FolderLocked must already
 * hold the lock, which Folder and Art take for them.
 */
#include "common/packs/pack_shelf.h"

#include <filesystem>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/lowercase.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(name)).generic_string();
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  // The error_code form makes a missing or unreachable path count as false instead of throwing.
  return fs::is_regular_file(path, ec);
}

// The folder as a normal full path, or none for a relative or empty one.
std::optional<std::string> FullPath(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  fs::path path(folder);
  // On Windows a path such as "\packs" has a root but no drive, so it is not absolute and is
  // refused too.
  if (!path.is_absolute()) return std::nullopt;
  // Normalising works on the text alone and follows no links. Together with the loop below it
  // makes "/opt/packs/" and "/opt/packs" compare equal in SetOverlay.
  std::string normal = path.lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<base::Json> ReadJsonFile(const std::string& path, const base::JsonLimits& limits) {
  // The size limit is applied while reading, before the parser applies the depth and memory
  // limits.
  auto read = base::readFileLimited(path, limits.maxBytes);
  if (!read.ok()) return std::nullopt;
  base::Expected<base::Json> parsed = base::parseJson(*read, limits);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

PackShelf::PackShelf(std::string folder) : folder_(std::move(folder)) {}

std::unique_ptr<PackShelf> PackShelf::Beside(const std::string& programFolder,
                                             const EnvironmentLookup* environment) {
  if (environment != nullptr && *environment) {
    // Only a full path: a relative one would name a folder that depends on
    // wherever the program happened to be started from.
    if (std::optional<std::string> value = (*environment)("OSKEL_PACKS")) {
      if (std::optional<std::string> full = FullPath(*value))
        return std::make_unique<PackShelf>(*full);
    }
  }
  return std::make_unique<PackShelf>(Join(programFolder, "Packs"));
}

// Since the identifier becomes part of folder and file names, this also keeps separators, dots and
// "~" out of them.
bool PackShelf::ValidId(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool PackShelf::Holds(const std::string& folder, std::string_view id) {
  return IsRegularFile(Join(folder, "pack.json")) &&
         IsRegularFile(Join(folder, "Traced-" + std::string(id) + ".json"));
}

bool PackShelf::SetOverlay(const std::map<std::string, std::string>& overlay) {
  // The entries are filtered before the lock is taken, so the disk checks do not hold up other
  // threads.
  std::map<std::string, std::string> kept;
  for (const auto& [id, folder] : overlay) {
    if (!ValidId(id)) continue;
    std::optional<std::string> full = FullPath(folder);
    if (full && Holds(*full, id)) kept.emplace(id, *full);
  }
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard guard(lock_);
    // Paths compare exactly: on this platform two spellings that differ in
    // letter case are two folders.
    if (kept == overlay_) return false;
    overlay_ = std::move(kept);
    // The cache is keyed by identifier alone, so an entry read from the old folder would otherwise
    // be served for the new one.
    art_.clear();
    // Handlers run from a copy after the lock is released: the mutex is not recursive, and a
    // handler that called back into the shelf would deadlock.
    handlers = changed_;
  }
  for (const auto& handler : handlers) handler();
  return true;
}

std::map<std::string, std::string> PackShelf::Overlay() const {
  std::lock_guard guard(lock_);
  return overlay_;
}

void PackShelf::AddChangedHandler(std::function<void()> handler) {
  std::lock_guard guard(lock_);
  changed_.push_back(std::move(handler));
}

std::optional<std::string> PackShelf::Folder(const std::string& id) const {
  std::lock_guard guard(lock_);
  return FolderLocked(id);
}

// The caller must hold lock_. An overlay entry whose files have since vanished is passed over in
// favour of the built-in folder.
std::optional<std::string> PackShelf::FolderLocked(const std::string& id) const {
  if (!ValidId(id)) return std::nullopt;
  auto it = overlay_.find(id);
  if (it != overlay_.end() && Holds(it->second, id)) return it->second;
  std::string builtIn = Join(folder_, id);
  if (Holds(builtIn, id)) return builtIn;
  return std::nullopt;
}

// Tells whether the overlay has an entry, without looking at the disk.
bool PackShelf::FromShop(const std::string& id) const {
  std::lock_guard guard(lock_);
  return overlay_.contains(id);
}

std::string PackShelf::CacheName(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = overlay_.find(id);
  if (it == overlay_.end()) return id;
  // "~" cannot occur in a valid identifier, so a shop pack's name never equals a built-in one's.
  return id + "~" + base::sha256Hex(base::uppercased(it->second)).substr(0, 10);
}

std::optional<std::string> PackShelf::DescriptorText(const std::string& id) const {
  std::optional<std::string> folder = Folder(id);
  if (!folder) return std::nullopt;
  // The lock was held just for the folder lookup, so reading the file does not block other
  // callers.
  auto read = base::readFileLimited(Join(*folder, "pack.json"), kDescriptorLimit);
  if (!read.ok()) return std::nullopt;
  return std::move(*read);
}

std::int32_t PackShelf::Characters(const std::string& id) const {
  std::optional<std::string> text = DescriptorText(id);
  return text ? PackCatalogue::CharacterCount(*text) : 0;
}

double PackShelf::BodyFill(const std::string& id) const {
  std::optional<std::string> text = DescriptorText(id);
  if (!text) return 1;
  base::Expected<base::Json> descriptor = base::parseJson(*text, PackCatalogue::kDescriptorLimits);
  if (!descriptor || !descriptor->is_object()) return 1;
  auto fill = descriptor->find("bodyFill");
  if (fill == descriptor->end() || !fill->is_number()) return 1;
  double value = fill->get<double>();
  // PreviewCache::Box divides by this value, so the lower bound also keeps the enlargement below
  // ten times.
  return value > 0.1 && value <= 1 ? value : 1;
}

// The lock is held across the file read, so two threads do not read the same catalogue at once.
// None is cached like the other kinds and lasts until SetOverlay makes a change.
PackArt PackShelf::Art(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = art_.find(id);
  if (it != art_.end()) return it->second;
  PackArt art = ReadArt(id);
  art_.emplace(id, art);
  return art;
}

// Runs under the lock; reads the folder's performance catalogue.
PackArt PackShelf::ReadArt(const std::string& id) const {
  // Folder would lock the mutex a second time, as Art already holds it.
  std::optional<std::string> folder = FolderLocked(id);
  if (!folder) return PackArt::None;
  std::optional<base::Json> traced =
      ReadJsonFile(Join(*folder, "Traced-" + id + ".json"),
                   {kPerformanceCatalogueLimit, kDepthLimit, kPerformanceCatalogueKept});
  if (!traced) return PackArt::None;
  if (traced->is_object()) {
    auto preview = traced->find("preview");
    // Preview needs a literal true; a text, a number or a document that is not an object leaves
    // the pack at Full.
    if (preview != traced->end() && preview->is_boolean() && preview->get<bool>())
      return PackArt::Preview;
  }
  return PackArt::Full;
}

}  // namespace oskel::common
