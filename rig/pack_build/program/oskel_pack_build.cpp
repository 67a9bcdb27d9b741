// oskel-pack-build --art <dir> --descriptors <dir> --out <dir> [--stamp <file>] [<id>...]
//
// Builds the built-in packs from their art sources: every folder of --art
// that holds "art.json" (or only the ids given) becomes --out/<id>, with the
// descriptor of --descriptors/<id>/pack.json. The stamp file is written last,
// so a build system can tell a finished run from a broken one.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "rig/pack_build/pack_builder.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: oskel-pack-build --art <dir> --descriptors <dir> --out <dir> [--stamp <file>] [<id>...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string art, descriptors, out, stamp;
  std::vector<std::string> ids;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--art") art = value();
    else if (a == "--descriptors") descriptors = value();
    else if (a == "--out") out = value();
    else if (a == "--stamp") stamp = value();
    else if (!a.empty() && a[0] == '-') return Usage();
    else ids.push_back(a);
  }
  if (art.empty() || descriptors.empty() || out.empty()) return Usage();
  std::error_code ec;
  if (ids.empty()) {
    for (const auto& entry : fs::directory_iterator(art, ec))
      if (entry.is_directory() && fs::exists(entry.path() / "art.json")) ids.push_back(entry.path().filename().string());
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", art.c_str(), ec.message().c_str());
      return 1;
    }
    std::sort(ids.begin(), ids.end());
  }
  if (ids.empty()) {
    std::fprintf(stderr, "%s: no pack sources\n", art.c_str());
    return 1;
  }
  for (const auto& id : ids) {
    oskel::rig::packbuild::PackSources sources{id, art, descriptors + "/" + id + "/pack.json"};
    try {
      auto s = oskel::rig::packbuild::PackBuilder::Build(sources, out + "/" + id);
      std::printf("%s: %d characters, %d performances, %d textures\n", s.Id.c_str(), s.Characters, s.Performances,
                  s.Textures);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "oskel-pack-build: %s\n", e.what());
      return 1;
    }
  }
  if (!stamp.empty())
    if (auto s = oskel::base::writeFileAtomically(stamp, "built\n"); !s.ok()) {
      std::fprintf(stderr, "%s: %s\n", stamp.c_str(), s.error().message.c_str());
      return 1;
    }
  return 0;
}
