/*
 * Installs signed pack archives into version folders and works out which installed packs still
 * hold what their manifests signed. An install runs Extract, VerifyFiles and ValidateBank on a
 * staging folder, moves or swaps it into place, then writes installed.json, which is the commit
 * point. Readings go the other way: EachRecord reads that record, validates its manifest again and
 * hands both to Recorded or Reverify. File stamps link the two, since VerifyFiles does not hash a
 * file again when its stamp matches the recorded one. Install and Reverify share one lock, while
 * the installed map they publish has its own.
 */
#include "shop/store/installed_packs.h"

#include <charconv>
#include <set>
#include <system_error>

#include "base/crypto.h"
#include "base/json.h"
#include "base/lowercase.h"
#include "base/stale_temporaries.h"
#include "shop/archive/archive_format_exception.h"
#include "shop/store/apple_archive_reader.h"

namespace oskel::shop {
namespace {

// 64 MiB, the size limit ReadIndex passes when it reads an installed.json.
constexpr std::int64_t kIndexLimit = 67108864;

std::string join(const std::string& folder, const std::string& relative) {
  return folder + "/" + relative;
}

// A path without a slash comes back whole. Extract passes joined paths, which have at least one.
std::string parentOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// A folder name that reads as a signed 64-bit number, white space and a
// sign allowed around it.
std::optional<std::int64_t> numericName(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // from_chars takes a leading minus but not a plus, so the plus is dropped by hand.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  // The number must fill the whole name: "12a" stops at the "a" and is no number, and a value
  // beyond 64 bits reports an error.
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

}  // namespace

// The installed map starts empty rather than null, so Installed can be called at once; it finds
// nothing until Reverify or Install has published.
InstalledPacks::InstalledPacks(ShopPaths paths, ShopTrust trust, std::optional<RigNames> rigs)
    : paths_(std::move(paths)),
      trust_(std::move(trust)),
      rigs_(rigs ? std::move(*rigs) : PackDescriptor::DefaultRigs()),
      installed_(std::make_shared<const InstalledMap>()) {}

void InstalledPacks::IgnoringRecoverable(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    // A bare throw passes on the original exception with its own type, which a copy made from the
    // reference would lose.
    if (!Recoverable(e)) throw;
  }
}

std::string InstalledPacks::StampsJson(const shop::Stamps& stamps) {
  base::Json doc = base::Json::object();
  for (const auto& [path, stamp] : stamps)
    doc[path] = base::Json{{"size", stamp.Size}, {"modified", stamp.Modified}};
  return doc.dump();
}

// Goes by the type of the exception: system errors (std::filesystem's among them), unsafe paths,
// failed verification and malformed archives. CancelledException is none of these, so a cancelled
// install is not swallowed by the handlers that ask here, and neither is running out of memory.
bool InstalledPacks::Recoverable(const std::exception& failure) {
  return dynamic_cast<const std::system_error*>(&failure) != nullptr ||
         dynamic_cast<const UnsafePathException*>(&failure) != nullptr ||
         dynamic_cast<const PackVerificationException*>(&failure) != nullptr ||
         dynamic_cast<const ArchiveFormatException*>(&failure) != nullptr;
}

std::string InstalledPacks::IndexFile(const std::string& id) const {
  return paths_.Packs() + "/" + id + "/installed.json";
}

std::string InstalledPacks::VersionDirectory(const PackManifest& manifest) const {
  return paths_.Packs() + "/" + manifest.Pack + "/" + std::to_string(manifest.Version);
}

// A failure to list the folder gives an empty result, not an exception. Links, plain files and
// names that are no valid pack id are left out, and sorting makes the order independent of the
// file system's.
std::vector<std::string> InstalledPacks::PackFolders() const {
  std::vector<std::string> ids;
  IgnoringRecoverable([&] {
    if (!paths_.IsFolder(paths_.Packs())) return;
    for (const FolderEntry& entry : paths_.List(paths_.Packs()))
      if (entry.Kind == EntryKind::Folder && PackId::Valid(entry.Name)) ids.push_back(entry.Name);
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Reads a record whole or not at all: one stamp without an integer size or modified time voids the
// entire index. The manifest is returned as unchecked text; EachRecord validates it before any
// use.
std::optional<InstalledPacks::Index> InstalledPacks::ReadIndex(const std::string& id) const {
  auto bytes = paths_.ReadSmall(IndexFile(id), kIndexLimit);
  if (!bytes) return std::nullopt;
  auto root = Json::Parse(*bytes);
  if (!root || !root->IsObject()) return std::nullopt;
  const std::string* manifest = root->StringMember("manifest");
  const JsonValue* stamps = root->Find("stamps");
  if (manifest == nullptr || stamps == nullptr || !stamps->IsObject()) return std::nullopt;
  Index index;
  index.Manifest = *manifest;
  for (const auto& [path, value] : stamps->members) {
    if (!value.IsObject()) return std::nullopt;
    auto size = value.Integer("size");
    auto modified = value.Integer("modified");
    if (!size || !modified) return std::nullopt;
    index.Stamps[path] = FileStamp{*size, *modified};
  }
  return index;
}

void InstalledPacks::WriteIndex(const std::string& id, const std::string& manifestText,
                                const shop::Stamps& stamps) const {
  // The manifest is stored as an escaped JSON string, not as a nested object, so ReadIndex gets
  // back the exact text that was signed instead of a reformatted one.
  base::Json text = manifestText;
  paths_.WriteAtomic(IndexFile(id),
                     "{\"manifest\":" + text.dump() + ",\"stamps\":" + StampsJson(stamps) + "}");
}

bool InstalledPacks::SameStamps(const shop::Stamps& current, const shop::Stamps& recorded) {
  return current == recorded;
}

void InstalledPacks::SetLog(Log log) {
  log_ = std::move(log);
}

void InstalledPacks::SayNotInstalled(const std::string& id, const std::string& reason) const {
  {
    // The lock covers only the table of reasons and is released before the log function runs, so a
    // slow log, or one that calls back into the store, does not hold it.
    std::lock_guard<std::mutex> lock(saidLock_);
    auto [at, added] = said_.try_emplace(id, reason);
    // The same reason as last time stays quiet. A different one replaces it and is said, so going
    // from reason A to B and back to A gives three lines.
    if (!added && at->second == reason) return;
    at->second = reason;
  }
  if (log_) log_("shop: " + id + " counts as not installed: " + reason);
}

void InstalledPacks::SayInstalled(const std::string& id) const {
  std::lock_guard<std::mutex> lock(saidLock_);
  // Forgetting the reason lets the same failure be said again if it returns after the pack was in
  // order.
  said_.erase(id);
}

// Handles each pack by itself: a recoverable failure in one is logged and the loop goes on to the
// next, while any other exception ends the whole reading. The manifest's signature is checked
// against the trusted keys at each reading, so being recorded once is not enough.
void InstalledPacks::EachRecord(
    const std::function<void(const std::string&, const Index&, const PackManifest&)>& visit) const {
  for (const std::string& id : PackFolders()) {
    // Tells the log how far the pack got: a failure while the record is read is put down to
    // installed.json, a later one to the version.
    std::string step = "installed.json";
    try {
      auto index = ReadIndex(id);
      if (!index) {
        // A pack folder without a record is an install that never finished.
        if (paths_.Stamp(IndexFile(id))) SayNotInstalled(id, "installed.json does not read");
        continue;
      }
      auto manifest = PackManifest::Validate(index->Manifest, id, trust_);
      if (!manifest) {
        SayNotInstalled(id, "its recorded manifest is not signed for it");
        continue;
      }
      step = "version " + std::to_string(manifest->Version);
      visit(id, *index, *manifest);
      SayInstalled(id);
    } catch (const std::exception& e) {
      if (!Recoverable(e)) throw;
      SayNotInstalled(id, step + ": " + e.what());
    }
  }
}

// A file passes when its size on disk equals the manifest's and its stamp equals the recorded one.
// A file rewritten with the same content but a new time therefore drops its pack here, until
// Reverify hashes it and records the new stamp.
InstalledMap InstalledPacks::Recorded() const {
  InstalledMap result;
  EachRecord([&](const std::string& id, const Index& index, const PackManifest& manifest) {
    std::string folder = VersionDirectory(manifest);
    paths_.Check(folder);
    for (const ManifestFile& file : manifest.Files) {
      auto stamp = paths_.Stamp(join(folder, file.Path));
      auto recorded = index.Stamps.find(file.Path);
      if (!stamp || stamp->Size != file.Size || recorded == index.Stamps.end() ||
          recorded->second != *stamp)
        return;
    }
    result[id] = InstalledPack{id, manifest.Version, folder};
  });
  return result;
}

void InstalledPacks::RemoveLeftovers(const std::string& packFolder) const {
  for (const FolderEntry& entry : paths_.List(packFolder)) {
    // Each folder is deleted under its own guard, so one that cannot be removed does not keep the
    // rest.
    if (entry.Name.rfind(".staging-", 0) == 0 || entry.Name.rfind(".swap-", 0) == 0)
      IgnoringRecoverable([&] { paths_.DeleteTree(join(packFolder, entry.Name)); });
  }
}

void InstalledPacks::RemoveStaleLeftovers() const {
  const std::int64_t now = ShopPaths::NowTicks();
  // A second is 10,000,000 ticks here, so ten minutes come to 6,000,000,000 ticks.
  const std::int64_t stale = static_cast<std::int64_t>(base::kStaleTemporaryAge * 10000000);
  for (const std::string& id : PackFolders()) {
    const std::string packFolder = paths_.Packs() + "/" + id;
    IgnoringRecoverable([&] {
      for (const FolderEntry& entry : paths_.List(packFolder)) {
        // Folders named .swap- are not collected by age: a fallback swap cut short may have left
        // the previous copy in one. They go in RemoveLeftovers, after the version has verified.
        bool staging = entry.Kind == EntryKind::Folder && entry.Name.starts_with(".staging-");
        bool temporary = entry.Kind == EntryKind::File && ShopPaths::AtomicTemporary(entry.Name);
        if (!staging && !temporary) continue;
        // A writer still at work keeps its own: only what nothing touched
        // for a while is a killed writer's.
        IgnoringRecoverable([&] {
          auto modified = paths_.Modified(join(packFolder, entry.Name));
          // An entry that vanished since the listing has no time and is skipped.
          if (modified && now - *modified >= stale) paths_.DeleteTree(join(packFolder, entry.Name));
        });
      }
    });
  }
}

InstalledMap InstalledPacks::Reverify() {
  // Held throughout, so within this store the removal of staging folders below cannot hit an
  // install still filling one.
  std::lock_guard<std::mutex> serial(work_);
  // Runs before the records are read because it also covers packs without a readable record, which
  // the visit below never reaches.
  RemoveStaleLeftovers();
  InstalledMap result;
  EachRecord([&](const std::string& id, const Index& index, const PackManifest& manifest) {
    std::string folder = VersionDirectory(manifest);
    // With the recorded stamps passed in, only files whose stamp changed are hashed. If their
    // content still matches, the new stamps are written back and the next pass need not hash them
    // again.
    shop::Stamps stamps = VerifyFiles(folder, manifest, &index.Stamps);
    if (!SameStamps(stamps, index.Stamps)) WriteIndex(id, manifest.Text, stamps);
    result[id] = InstalledPack{id, manifest.Version, folder};
    // What an install cut short left behind goes once the version stands.
    RemoveLeftovers(paths_.Packs() + "/" + id);
  });
  {
    std::lock_guard<std::mutex> lock(mapLock_);
    // The map is replaced, not merged, so a pack published earlier that no longer verifies
    // disappears from Installed.
    installed_ = std::make_shared<const InstalledMap>(result);
  }
  return result;
}

std::optional<InstalledPack> InstalledPacks::Installed(const std::string& id) const {
  std::shared_ptr<const InstalledMap> map;
  {
    std::lock_guard<std::mutex> lock(mapLock_);
    // Only the pointer is copied under the lock. The map behind it is never changed after
    // publishing, so the lookup can run unlocked even while a newer map takes its place.
    map = installed_;
  }
  auto it = map->find(id);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

// Copies the current map, changes the copy and puts it in place, because readers may still hold
// the old one.
void InstalledPacks::Publish(const std::string& id, const InstalledPack& pack) {
  std::lock_guard<std::mutex> lock(mapLock_);
  auto next = std::make_shared<InstalledMap>(*installed_);
  (*next)[id] = pack;
  installed_ = std::move(next);
}

// On success the target holds the new copy and staging the previous one, whichever way was taken.
// Install relies on this: calling Swap again with the same arguments undoes the first call.
void InstalledPacks::Swap(const std::string& staging, const std::string& target,
                          const std::string& packFolder) const {
  try {
    paths_.Exchange(staging, target);
    return;
  } catch (const std::system_error& e) {
    // Only an exchange the file system does not support leads to the three moves; any other error
    // is passed on.
    if (e.code() != std::errc::function_not_supported) throw;
  }
  std::string holding = packFolder + "/.swap-" + RandomGuidHex();
  paths_.Move(target, holding);
  try {
    paths_.Move(staging, target);
  } catch (...) {
    // The target's place is empty at this point, so the old copy is put back before the failure is
    // reported.
    paths_.Move(holding, target);
    throw;
  }
  // Brings the old copy to the staging name, where the caller's clean-up deletes it or swaps it
  // back.
  paths_.Move(holding, staging);
}

void InstalledPacks::MoveLinksAside(const std::vector<std::string>& places) const {
  for (const std::string& place : places) {
    auto aside = paths_.MoveLinkAside(place);
    if (aside && log_)
      log_("shop: a link stood at " + place + ", where the shop keeps its own; moved aside to " +
           *aside + " (not followed) so that the pack can be installed");
  }
}

InstalledPack InstalledPacks::Install(const std::string& archive, const PackManifest& manifest,
                                      std::stop_token cancellation) {
  // Shared with Reverify, so installs and re-verifications of one store run one after the other
  // and the pack folder has one of them at work.
  std::lock_guard<std::mutex> serial(work_);
  paths_.Check(archive);
  auto stamp = paths_.Stamp(archive);
  // The size is compared first, so an archive of the wrong length is refused without hashing it.
  if (!stamp || stamp->Size != manifest.Archive.Size ||
      paths_.Sha256File(archive) != manifest.Archive.Sha256)
    throw PackVerificationException("archive does not match its manifest");

  std::string packFolder = paths_.Packs() + "/" + manifest.Pack;
  std::string version = VersionDirectory(manifest);
  // Links have to go before the first folder is made, since the folders and the record are created
  // at these very places.
  MoveLinksAside({paths_.Packs(), packFolder, version, IndexFile(manifest.Pack)});
  paths_.CreateDirectory(packFolder);
  // Staging lies beside the version folder, so putting it in place is a move within one folder.
  // The random part keeps it apart from what an earlier install left behind.
  std::string staging = packFolder + "/.staging-" + RandomGuidHex();
  paths_.CreateDirectory(staging);
  // Swapped means the version folder holds the new copy and staging the old one; committed means
  // installed.json has been written for the new copy. A failure between the two swaps back, a
  // failure before the swap only deletes staging, and a failure after the commit leaves the new
  // version in place.
  bool swapped = false, committed = false, deleteStaging = true;
  auto cleanUp = [&] {
    if (swapped && !committed) {
      try {
        Swap(staging, version, packFolder);
      } catch (const std::exception& e) {
        if (!Recoverable(e)) throw;
        deleteStaging = false;  // it may hold the old copy
      }
    }
    // Failing to delete staging does not turn a finished install into a failed one; a later
    // Reverify collects the folder.
    if (deleteStaging) IgnoringRecoverable([&] { paths_.DeleteTree(staging); });
  };
  InstalledPack pack{manifest.Pack, manifest.Version, version};
  try {
    Extract(archive, staging, manifest, cancellation);
    // What was verified here is what the version folder must hold after the
    // move: a file whose stamp still matches was hashed a moment ago.
    shop::Stamps verified = VerifyFiles(staging, manifest, nullptr);
    ValidateBank(staging, manifest);
    if (paths_.IsFolder(version)) {
      bool intact = true;
      try {
        // Installing a version that already stands intact keeps its files and drops the staging
        // copy. The stamps must then be those of the standing files, because the staged ones carry
        // other times.
        verified = VerifyFiles(version, manifest, nullptr);
      } catch (const std::exception& e) {
        if (!Recoverable(e)) throw;
        intact = false;
      }
      if (!intact) {
        Swap(staging, version, packFolder);
        swapped = true;
      }
    } else {
      paths_.Move(staging, version);
    }
    shop::Stamps stamps = VerifyFiles(version, manifest, &verified);
    // Until this write the record still names the previous version, whose folder has not been
    // touched. When 2 is installed over 1, a stop before this line leaves 1 installed and a stop
    // after it leaves 2.
    WriteIndex(manifest.Pack, manifest.Text, stamps);
    committed = true;
    // Published only after the record is on disk, so Installed does not name a version that a
    // restart would not find.
    Publish(manifest.Pack, pack);
    std::string keep = std::to_string(manifest.Version);
    for (const FolderEntry& entry : paths_.List(packFolder)) {
      // Only folders with a number for a name are old versions; staging folders and others are
      // passed over. The kept name is compared as text, so with version 2 installed "1" is
      // deleted, and so is "02".
      if (entry.Kind != EntryKind::Folder || entry.Name == keep || !numericName(entry.Name))
        continue;
      IgnoringRecoverable([&] { paths_.DeleteTree(join(packFolder, entry.Name)); });
    }
  } catch (...) {
    // Failure and cancellation take the same way out; the original exception goes on to the caller
    // once the folders are in order.
    cleanUp();
    throw;
  }
  cleanUp();
  return pack;
}

std::optional<std::string> InstalledPacks::EntryPath(const ArchiveEntry& entry, bool& rootSeen) {
  if (!entry.Path || entry.HasLink) throw PackVerificationException("entry path");
  const std::string& path = *entry.Path;
  if (!path.empty() && path != ".") return path;
  // The flag belongs to the caller and lives for the whole archive, which is how a second root
  // entry is noticed.
  if (entry.Type != 'D' || entry.DataSize || rootSeen)
    throw PackVerificationException("root entry");
  rootSeen = true;
  return std::nullopt;
}

// Writes to staging only what the manifest lists, with the size and hash it gives. A listed file
// the archive lacks is not noticed here; the VerifyFiles call that follows in Install finds it
// missing.
void InstalledPacks::Extract(const std::string& archive, const std::string& staging,
                             const PackManifest& manifest, std::stop_token cancellation) const {
  std::map<std::string, const ManifestFile*> files;
  for (const ManifestFile& f : manifest.Files) files[f.Path] = &f;
  std::set<std::string> seen;
  bool rootSeen = false;
  auto reader = AppleArchiveReader::Open(archive, AppleArchiveReader::kPackLimit);
  while (auto entry = reader->Next()) {
    // The one place where an install looks at its cancellation token: between entries, so a file
    // begun is finished, and once extraction is done the install runs to its end.
    if (cancellation.stop_requested()) throw CancelledException();
    const std::optional<std::string> entryPath = EntryPath(*entry, rootSeen);
    if (!entryPath) continue;
    const std::string& path = *entryPath;
    if (!PackManifest::SafePath(path) || !WindowsNames::Safe(path))
      throw PackVerificationException("entry path");
    // Names stay unique without regard to case.
    if (!seen.insert(base::lowercased(path)).second) throw PackVerificationException("entry path");
    std::string target = join(staging, path);
    if (entry->Type == 'D') {
      // The sorted map puts the files below a folder right after its name with a slash. With
      // "art/f0" and "b.txt" listed, entry "art" finds "art/f0" and is accepted, while "b" finds
      // no name starting with "b/" and is refused.
      auto below = files.lower_bound(path + "/");
      bool holdsFile = below != files.end() && below->first.rfind(path + "/", 0) == 0;
      if (!holdsFile || entry->DataSize) throw PackVerificationException("directory entry");
      paths_.CreateDirectory(target);
    } else if (entry->Type == 'F') {
      auto it = files.find(path);
      if (it == files.end()) throw PackVerificationException("unexpected entry");
      const ManifestFile& file = *it->second;
      std::int64_t size = entry->DataSize.value_or(0);
      // An entry may come without data only if the manifest gives the file a size of zero.
      if (!entry->DataSize && file.Size != 0) throw PackVerificationException("entry without data");
      // Checked before the buffer is made, so its size is the one the manifest states and not
      // whatever the archive claims.
      if (size != file.Size) throw PackVerificationException("entry size");
      std::string data(static_cast<std::size_t>(size), '\0');
      if (entry->DataSize)
        reader->ReadData(std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
      // The hash is compared in memory before anything is written, so a file with other content
      // does not reach the staging folder.
      if (base::sha256Hex(data) != file.Sha256) throw PackVerificationException("entry hash");
      // An archive may name a file before its folder, or not name the folder at all.
      paths_.CreateDirectory(parentOf(target));
      paths_.CreateFile(target, data);
    } else {
      throw PackVerificationException("unexpected entry");
    }
  }
}

// Checks a folder against the manifest in both directions: each listed file is there with its size
// and hash, and no other file or link is. Without recorded stamps every listed file is hashed. The
// returned stamps are what WriteIndex stores.
shop::Stamps InstalledPacks::VerifyFiles(const std::string& folder, const PackManifest& manifest,
                                         const shop::Stamps* recorded) const {
  if (!paths_.IsFolder(folder)) throw PackVerificationException("pack folder missing");
  shop::Stamps stamps;
  std::vector<std::string> relatives;
  relatives.reserve(manifest.Files.size());
  for (const ManifestFile& file : manifest.Files) relatives.push_back(file.Path);
  // Stamps are taken before the hashing, so a file rewritten meanwhile is recorded with its
  // earlier stamp and is hashed again next time.
  std::vector<std::optional<FileStamp>> found = paths_.StampsBelow(folder, relatives);
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const ManifestFile& file = manifest.Files[i];
    std::string path = join(folder, file.Path);
    const std::optional<FileStamp>& stamp = found[i];
    if (!stamp || stamp->Size != file.Size)
      throw PackVerificationException("file missing or resized");
    bool unchanged = false;
    if (recorded != nullptr) {
      auto it = recorded->find(file.Path);
      unchanged = it != recorded->end() && it->second == *stamp;
    }
    if (!unchanged && paths_.Sha256File(path) != file.Sha256)
      throw PackVerificationException("file hash");
    stamps[file.Path] = *stamp;
  }
  // Names are compared exactly: this file system tells case apart, and a
  // file that differs in case is not the file the manifest signed.
  std::set<std::string> listed;
  for (const ManifestFile& file : manifest.Files) listed.insert(file.Path);
  paths_.Walk(folder, [&](const std::string& relative, EntryKind kind) {
    if (kind == EntryKind::Link) throw PackVerificationException("link in a pack folder");
    // Folders themselves are not compared with the manifest; what lies in them is.
    if (kind == EntryKind::Folder) return;
    if (listed.count(relative) == 0)
      throw PackVerificationException("unexpected file in a pack folder");
  });
  return stamps;
}

// Makes sure the pack's descriptor, catalog and file list agree, so that each texture and
// performance the catalog promises is a file the manifest lists. The files' content has been
// verified by then, which is why Install calls this after VerifyFiles.
void InstalledPacks::ValidateBank(const std::string& folder, const PackManifest& manifest) const {
  std::set<std::string> listed;
  for (const ManifestFile& file : manifest.Files) listed.insert(file.Path);
  // A pack without a pack.json has no character bank to check and passes.
  if (listed.count("pack.json") == 0) return;
  auto bytes = paths_.ReadSmall(join(folder, "pack.json"), PackManifest::kMaxFileSize);
  auto descriptor = bytes ? PackDescriptor::Read(*bytes, rigs_) : std::nullopt;
  if (!descriptor) throw PackVerificationException("descriptor");
  // Id, version and character count stand in both the descriptor and the manifest and must be
  // equal, or a pack could load as something other than what it was installed as.
  if (descriptor->Id != manifest.Pack || descriptor->Version != manifest.Version ||
      descriptor->Characters != manifest.Characters)
    throw PackVerificationException("descriptor does not match manifest");
  std::string catalogName = "Traced-" + descriptor->Id + ".json";
  auto catalogBytes = paths_.ReadSmall(join(folder, catalogName), PackManifest::kMaxFileSize);
  auto catalog = catalogBytes ? TracedCatalog::Read(*catalogBytes) : std::nullopt;
  // A catalog without a preview flag counts as no preview.
  if (!catalog || catalog->Version != 1 || catalog->Preview.value_or(false) ||
      static_cast<std::int64_t>(catalog->Characters.size()) != descriptor->Characters)
    throw PackVerificationException("traced catalog");
  for (const std::string& texture : catalog->Textures)
    if (!TextureName(texture) || listed.count(texture) == 0)
      throw PackVerificationException("texture");
  const auto& names = TracedCatalog::StateNames();
  std::set<std::string> nine(names.begin(), names.end());
  for (std::size_t i = 0; i < catalog->Characters.size(); ++i) {
    const TracedCharacter& character = catalog->Characters[i];
    std::set<std::string> keys;
    for (const auto& [state, count] : character.States) keys.insert(state);
    // The sets must be equal, so a missing state is refused just like an unknown one.
    if (keys != nine) throw PackVerificationException("states");
    for (const auto& [state, count] : character.States) {
      // A state without a signature entry uses performance 0, which exists whenever the count is
      // valid.
      std::int64_t signature = 0;
      if (character.Signatures) {
        auto it = character.Signatures->find(state);
        if (it != character.Signatures->end()) signature = it->second;
      }
      // Performances are numbered from 0, so a count of 3 allows signatures 0 to 2. The upper
      // bound also limits the loop below to 256 names for a state.
      if (count < 1 || count > 256 || signature < 0 || signature >= count)
        throw PackVerificationException("performances");
      for (std::int64_t v = 0; v < count; ++v) {
        // For pack "blobs", character 0 and a count of 2, the names are "Traced-blobs-0-", the
        // state, then "-0.json.zlib" and "-1.json.zlib". Only their presence in the manifest is
        // checked; the files are not opened here.
        std::string name = "Traced-" + descriptor->Id + "-" + std::to_string(i) + "-" + state +
                           "-" + std::to_string(v) + ".json.zlib";
        if (listed.count(name) == 0) throw PackVerificationException("performance file");
      }
    }
  }
}

}  // namespace oskel::shop
