#pragma once
// The packs the shop installed under Packs/<id>/<version>. An install is one
// transaction: the archive is checked against its signed manifest, extracted
// into a staging folder, every file verified, the character bank validated,
// then moved (or exchanged) into place and recorded in installed.json. At
// every moment the pack folder holds the old version or the new one.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "shop/store/pack_descriptor.h"
#include "shop/store/pack_manifest.h"
#include "shop/store/shop_paths.h"

namespace oskel::shop {

struct ArchiveEntry;

// The failure of an operation stopped through its cancellation token.
class CancelledException : public std::runtime_error {
 public:
  CancelledException() : std::runtime_error("cancelled") {}
};

struct InstalledPack {
  std::string Id;
  std::int64_t Version = 0;
  std::string Directory;
  bool operator==(const InstalledPack&) const = default;
};

using Stamps = std::map<std::string, FileStamp>;
using InstalledMap = std::map<std::string, InstalledPack>;

class InstalledPacks {
 public:
  struct Index {
    std::string Manifest;
    shop::Stamps Stamps;
    bool operator==(const Index&) const = default;
  };

  using Log = std::function<void(const std::string&)>;

  InstalledPacks(ShopPaths paths, ShopTrust trust, std::optional<RigNames> rigs = std::nullopt);

  // Where a pack that counts as not installed, and why, is said: once per
  // pack and reason, not at every reading that meets it again.
  void SetLog(Log log);

  // From the indexes and file stamps only; reads no file content.
  InstalledMap Recorded() const;
  // The packs whose files verify; becomes the installed map. Leftover
  // staging and holding folders of a verified pack are removed, and every
  // pack's staging folders and record temporaries that nothing touched for
  // ten minutes (what a killed install leaves).
  InstalledMap Reverify();
  std::optional<InstalledPack> Installed(const std::string& id) const;
  // A link at Packs, at the pack's folder, at its version folder or at its
  // installed.json is first moved aside (never followed), and said.
  InstalledPack Install(const std::string& archive, const PackManifest& manifest,
                        std::stop_token cancellation = {});

  // The path of an entry of a pack archive, or none for the archive's one
  // root entry (a folder without data); an entry without a path, a link, or
  // a second or malformed root is refused with PackVerificationException.
  static std::optional<std::string> EntryPath(const ArchiveEntry& entry, bool& rootSeen);

  // Whether the shop may carry on after this failure.
  static bool Recoverable(const std::exception& failure);
  // Runs `work`; a recoverable failure ends it quietly, others pass on.
  static void IgnoringRecoverable(const std::function<void()>& work);
  // {"path":{"size":n,"modified":t},...} in key order, without white space.
  static std::string StampsJson(const shop::Stamps& stamps);

  std::string IndexFile(const std::string& id) const;
  std::string VersionDirectory(const PackManifest& manifest) const;
  std::vector<std::string> PackFolders() const;
  std::optional<Index> ReadIndex(const std::string& id) const;
  void WriteIndex(const std::string& id, const std::string& manifestText,
                  const shop::Stamps& stamps) const;
  static bool SameStamps(const shop::Stamps& current, const shop::Stamps& recorded);
  // Exchanges the two folders; where the file system cannot, three moves
  // through a holding folder in the pack folder.
  void Swap(const std::string& staging, const std::string& target,
            const std::string& packFolder) const;

  void Extract(const std::string& archive, const std::string& staging, const PackManifest& manifest,
               std::stop_token cancellation = {}) const;
  shop::Stamps VerifyFiles(const std::string& folder, const PackManifest& manifest,
                           const shop::Stamps* recorded) const;
  void ValidateBank(const std::string& folder, const PackManifest& manifest) const;

  const ShopPaths& Paths() const { return paths_; }

 private:
  void Publish(const std::string& id, const InstalledPack& pack);
  // Each pack folder whose index reads and whose manifest verifies;
  // recoverable failures of `visit` skip the pack.
  void EachRecord(const std::function<void(const std::string&, const Index&, const PackManifest&)>&
                      visit) const;
  // A link at one of the places an install makes would refuse every install
  // of the pack until the user removed it: it is renamed aside, in order
  // (a link at Packs before one below it), and said.
  void MoveLinksAside(const std::vector<std::string>& places) const;
  void RemoveLeftovers(const std::string& packFolder) const;
  void RemoveStaleLeftovers() const;

  void SayNotInstalled(const std::string& id, const std::string& reason) const;
  void SayInstalled(const std::string& id) const;

  ShopPaths paths_;
  ShopTrust trust_;
  RigNames rigs_;
  Log log_;
  mutable std::mutex saidLock_;
  mutable std::map<std::string, std::string> said_;
  // Installs and re-verifications run one at a time; the installed map is
  // replaced whole under its own short lock, so `Installed` never waits for
  // an install's hashing.
  std::mutex work_;
  mutable std::mutex mapLock_;
  std::shared_ptr<const InstalledMap> installed_;
};

}  // namespace oskel::shop
