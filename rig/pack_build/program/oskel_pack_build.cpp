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
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "rig/pack_build/pack_builder.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: oskel-pack-build --art <dir> --descriptors <dir> --out <dir> [--stamp "
               "<file>] [<id>...]\n");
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
    if (a == "--art")
      art = value();
    else if (a == "--descriptors")
      descriptors = value();
    else if (a == "--out")
      out = value();
    else if (a == "--stamp")
      stamp = value();
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      ids.push_back(a);
  }
  if (art.empty() || descriptors.empty() || out.empty()) return Usage();
  std::error_code ec;
  if (ids.empty()) {
    for (const auto& entry : fs::directory_iterator(art, ec))
      if (entry.is_directory() && fs::exists(entry.path() / "art.json"))
        ids.push_back(entry.path().filename().string());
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
  // The packs are independent: each is built on a thread of its own.
  struct Outcome {
    oskel::rig::packbuild::PackBuildSummary Summary;
    std::string Error;
  };
  std::vector<Outcome> outcomes(ids.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < ids.size(); ++i)
    workers.emplace_back([&, i] {
      oskel::rig::packbuild::PackSources sources{ids[i], art,
                                                 descriptors + "/" + ids[i] + "/pack.json"};
      try {
        outcomes[i].Summary =
            oskel::rig::packbuild::PackBuilder::Build(sources, out + "/" + ids[i]);
      } catch (const std::exception& e) {
        outcomes[i].Error = e.what();
      }
    });
  for (auto& w : workers) w.join();
  bool failed = false;
  for (const auto& o : outcomes) {
    if (!o.Error.empty()) {
      std::fprintf(stderr, "oskel-pack-build: %s\n", o.Error.c_str());
      failed = true;
      continue;
    }
    std::printf("%s: %d characters, %d performances, %d textures\n", o.Summary.Id.c_str(),
                o.Summary.Characters, o.Summary.Performances, o.Summary.Textures);
  }
  if (failed) return 1;
  if (!stamp.empty())
    if (auto s = oskel::base::writeFileAtomically(stamp, "built\n"); !s.ok()) {
      std::fprintf(stderr, "%s: %s\n", stamp.c_str(), s.error().message.c_str());
      return 1;
    }
  return 0;
}
