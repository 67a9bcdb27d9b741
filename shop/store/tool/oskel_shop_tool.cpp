// oskel-shop-tool: the pack store from the command line, for tests and for
// people checking a pack before it ships.
//
//   oskel-shop-tool verify   --root R [--key K] --pack ID MANIFEST
//   oskel-shop-tool install  --root R [--key K] ARCHIVE MANIFEST
//   oskel-shop-tool reverify --root R [--key K]
//   oskel-shop-tool preview  --root R [--key K] --pack ID ARCHIVE CATALOGUE
//
// MANIFEST and CATALOGUE are files holding a signed text. K is the trust key
// as 64 hexadecimal digits; without it the process's trust holds (the build's
// key, or the test key under a test state root). Exit code 0 on success, 1
// when the store refuses, 2 for a wrong command line.

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/file_io.h"
#include "shop/store/installed_packs.h"
#include "shop/store/preview_packs.h"
#include "shop/store/signed_catalogue.h"

namespace {

using namespace oskel;

int usage() {
  std::cerr << "usage: oskel-shop-tool verify|install|reverify|preview --root R [--key K] "
               "[--pack ID] [files...]\n";
  return 2;
}

std::string readBytes(const std::string& path, std::size_t limit) {
  auto bytes = base::readFileLimited(path, limit);
  if (!bytes) throw std::runtime_error("cannot read " + path + ": " + bytes.error().message);
  return std::move(*bytes);
}

// A signed text as an editor saves it: the line end after its last line is
// not part of it. Archives are read as they are (readBytes).
std::string readText(const std::string& path, std::size_t limit) {
  std::string text = readBytes(path, limit);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

int run(const std::string& command, const std::map<std::string, std::string>& options,
        const std::vector<std::string>& files) {
  if (!options.count("--root")) return usage();
  shop::ShopPaths paths(options.at("--root"));
  shop::ShopTrust trust = shop::ShopTrust::FromProcess();
  if (options.count("--key")) {
    auto key = shop::Hex::Key(options.at("--key"));
    if (!key) {
      std::cerr << "the key must be 64 hexadecimal digits\n";
      return 2;
    }
    trust.Key.emplace();
    for (int i = 0; i < 32; ++i) (*trust.Key)[i] = static_cast<std::uint8_t>((*key)[i]);
  }
  std::string pack = options.count("--pack") ? options.at("--pack") : "";

  if (command == "verify" && files.size() == 1 && !pack.empty()) {
    auto manifest = shop::PackManifest::Validate(readText(files[0], 64u << 20), pack, trust);
    if (!manifest) {
      std::cerr << "manifest refused\n";
      return 1;
    }
    std::cout << manifest->Pack << " " << manifest->Version << ": " << manifest->Files.size()
              << " files, archive " << manifest->Archive.Size << " bytes "
              << manifest->Archive.Sha256 << "\n";
    return 0;
  }
  if (command == "install" && files.size() == 2) {
    std::string text = readText(files[1], 64u << 20);
    std::string id = pack;
    if (id.empty()) {
      // The pack the manifest names; Validate still insists on it.
      auto payload = shop::VerifySignedText(text, "AM1", trust);
      auto doc = payload ? shop::Json::Parse(*payload) : std::nullopt;
      if (doc && doc->IsObject() && doc->StringMember("pack")) id = *doc->StringMember("pack");
    }
    auto manifest = shop::PackManifest::Validate(text, id, trust);
    if (!manifest) {
      std::cerr << "manifest refused\n";
      return 1;
    }
    // The store installs only archives under the state root.
    std::string archive = files[0];
    std::optional<std::string> copy;
    try {
      paths.Check(archive);
    } catch (const shop::UnsafePathException&) {
      copy = paths.Downloads() + "/" + manifest->Archive.Sha256 + ".aar";
      paths.WriteAtomic(*copy, readBytes(files[0], shop::PackManifest::kMaxArchiveSize + 1));
      archive = *copy;
    }
    shop::InstalledPacks store(paths, trust);
    shop::InstalledPack installed;
    try {
      installed = store.Install(archive, *manifest);
    } catch (...) {
      if (copy) shop::InstalledPacks::IgnoringRecoverable([&] { paths.DeleteTree(*copy); });
      throw;
    }
    // The copy was the tool's own; the installed pack does not need it.
    if (copy) shop::InstalledPacks::IgnoringRecoverable([&] { paths.DeleteTree(*copy); });
    std::cout << installed.Id << " " << installed.Version << " " << installed.Directory << "\n";
    return 0;
  }
  if (command == "reverify" && files.empty()) {
    shop::InstalledPacks store(paths, trust);
    for (const auto& [id, installed] : store.Reverify())
      std::cout << id << " " << installed.Version << " " << installed.Directory << "\n";
    return 0;
  }
  if (command == "preview" && files.size() == 2 && !pack.empty()) {
    auto catalogue = shop::SignedCatalogue::Validate(readText(files[1], 4u << 20), trust);
    if (!catalogue) {
      std::cerr << "catalogue refused\n";
      return 1;
    }
    for (const shop::CatalogueEntry& entry : catalogue->Entries) {
      if (entry.Id != pack) continue;
      shop::PreviewPacks previews(paths);
      std::string bytes = readBytes(files[0], 134217728);
      shop::PreviewBank bank = previews.Install(bytes, entry);
      std::cout << bank.Directory << "\n";
      return 0;
    }
    std::cerr << "the catalogue has no pack " << pack << "\n";
    return 1;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::map<std::string, std::string> options;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--root" || arg == "--key" || arg == "--pack") {
      if (i + 1 >= argc) return usage();
      options[arg] = argv[++i];
    } else {
      files.push_back(arg);
    }
  }
  try {
    return run(command, options, files);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
