#pragma once
// A scratch state root with a trusted test signer, and signed test packs.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"
#include "shop/store/installed_packs.h"
#include "shop/store/shop_test_support.h"

namespace oskel::shop::testing {

struct SignedPack {
  std::string Archive;  // path under the root's Downloads
  PackManifest Manifest;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline const std::string kTexture = "Traced-0123456789abcdef0123.png";

// The files of a preview bank with two characters.
inline Files previewFiles(const std::string& rig = "soft", const std::string& id = "blobs",
                          std::int64_t version = 3) {
  base::Json descriptor = {
      {"v", 1},
      {"id", id},
      {"version", version},
      {"minApp", "1.0"},
      {"rig", rig},
      {"bodyFill", 0.5},
      {"characters", {{{"body", {0, 1, 0, 0, 1}}}, {{"body", {0, 1, 0, 0, 1}}}}}};
  base::Json character = {
      {"name", "n"}, {"states", {{"idle", 1}, {"done", 1}}}, {"signatures", {{"done", 0}}}};
  base::Json catalog = {{"version", 1},           {"source", "s"},
                        {"sourceSHA256", "h"},    {"preview", true},
                        {"textures", {kTexture}}, {"characters", {character, character}}};
  Files files = {{"pack.json", descriptor.dump()},
                 {"Traced-" + id + ".json", catalog.dump()},
                 {kTexture, "png"}};
  for (int i = 0; i < 2; ++i)
    for (const char* state : {"idle", "done"})
      files["Traced-" + id + "-" + std::to_string(i) + "-" + state + "-0.json.zlib"] = "z";
  return files;
}

// A flat archive of the files, as a preview is packed.
inline std::string flat(const Files& files) {
  std::string out = aaFolder(".");
  for (const auto& [name, bytes] : files) out += aaFile(name, bytes);
  return out;
}

class StoreFixture {
 public:
  StoreFixture() : paths(root.path() + "/state") {
    std::filesystem::create_directories(root.path() + "/state/Downloads");
    std::filesystem::create_directories(outside());
  }

  // Signs a manifest for `files` and writes `archive` (the raw archive of
  // the files when empty) to Downloads.
  SignedPack Pack(const std::string& id, std::int64_t version, const Files& files,
                  std::string archive = std::string(), std::int64_t characters = 1) {
    if (archive.empty()) archive = aaArchive(files);
    std::string path = paths.Downloads() + "/" + id + "-" + std::to_string(version) + "-" +
                       std::to_string(counter_++) + ".aar";
    std::ofstream(path, std::ios::binary) << archive;
    std::string text =
        signer.SignText("AM1", manifestPayload(id, version, files, archive, characters));
    auto manifest = PackManifest::Validate(text, id, signer.Trust());
    if (!manifest) throw std::runtime_error("test manifest refused");
    return SignedPack{path, *manifest};
  }

  std::string outside() const { return root.path() + "/outside"; }
  bool outsideEmpty() const { return std::filesystem::is_empty(outside()); }
  std::string packFolder(const std::string& id) const { return paths.Packs() + "/" + id; }
  std::vector<std::string> names(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  base::testing::ScratchFolder root;
  TestSigner signer;
  ShopPaths paths;

 private:
  int counter_ = 0;
};

// The message of the failure `work` raises, or "" when it raises none.
template <typename F>
std::string failureOf(F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace oskel::shop::testing
