#pragma once
// Where a pack's folder is: the built-in packs beside the program, or a folder
// of the state root where the shop installed one (the overlay). Also what a
// pack folder says about itself: its art kind, character count and body fill,
// and the name its pictures are cached under.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/packs/pack_catalogue.h"
#include "common/text/system_languages.h"

namespace oskel::common {

enum class PackArt { None, Preview, Full };

class PackShelf {
 public:
  // Outside files are read within these limits; a larger or deeper file,
  // or one whose document would keep more, gives the same defaults as an
  // unreadable one. A catalogue keeps about six times its text, and the
  // rig's own read of it refuses one that keeps more than 16 MiB.
  static constexpr std::size_t kDescriptorLimit = PackCatalogue::kDescriptorLimit;
  static constexpr std::size_t kPerformanceCatalogueLimit = 8 * 1024 * 1024;
  static constexpr std::size_t kPerformanceCatalogueKept = 16 * 1024 * 1024;
  static constexpr int kDepthLimit = PackCatalogue::kDepthLimit;

  // `folder` holds the built-in packs, one sub-folder per identifier.
  explicit PackShelf(std::string folder);
  PackShelf(const PackShelf&) = delete;
  PackShelf& operator=(const PackShelf&) = delete;

  // The shelf of the built-in packs: the folder named by OSKEL_PACKS when the
  // lookup gives a full path there, else `programFolder` + "/Packs". Without
  // a lookup the variable is not consulted.
  static std::unique_ptr<PackShelf> Beside(const std::string& programFolder,
                                           const EnvironmentLookup* environment);

  const std::string& RootFolder() const { return folder_; }

  // 1 to 32 characters, each "a" to "z" or "0" to "9".
  static bool ValidId(std::string_view id);
  // The folder holds "pack.json" and "Traced-" + id + ".json".
  static bool Holds(const std::string& folder, std::string_view id);

  // Keeps the entries with a valid identifier whose folder is a full path
  // that holds the pack; returns whether the overlay changed. A change
  // empties the art cache and then calls every `Changed` handler (outside
  // the lock).
  bool SetOverlay(const std::map<std::string, std::string>& overlay);
  std::map<std::string, std::string> Overlay() const;
  void AddChangedHandler(std::function<void()> handler);

  std::optional<std::string> Folder(const std::string& id) const;
  bool FromShop(const std::string& id) const;

  // The identifier; for a shop pack, the identifier, "~" and ten hex digits
  // of its folder, so its pictures never mix with another pack's.
  std::string CacheName(const std::string& id) const;
  // Length of the "characters" array of the pack's descriptor; 0 without one.
  std::int32_t Characters(const std::string& id) const;
  // "bodyFill" of the descriptor when it lies in (0.1, 1]; otherwise 1.
  double BodyFill(const std::string& id) const;
  PackArt Art(const std::string& id) const;

 private:
  std::optional<std::string> FolderLocked(const std::string& id) const;
  std::optional<std::string> DescriptorText(const std::string& id) const;
  PackArt ReadArt(const std::string& id) const;

  std::string folder_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> overlay_;
  mutable std::map<std::string, PackArt> art_;
  std::vector<std::function<void()>> changed_;
};

}  // namespace oskel::common
