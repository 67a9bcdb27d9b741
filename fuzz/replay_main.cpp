// Replays corpora through the fuzz targets without libFuzzer, as an ordinary
// program of any compiler:
//
//   fuzz_replay <target> <file or folder>...
//
// Every file named, and every file inside each folder named, goes through
// the target in name order. It exits non-zero for an unknown target or when
// it found nothing to replay; a failed property or a sanitizer stops it on
// the input at fault, whose name it printed first.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_TARGET(name) \
  extern "C" int OskelFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz/fuzz_targets.inc"
#undef FUZZ_TARGET

namespace {

struct Target {
  std::string_view name;
  int (*run)(const std::uint8_t*, std::size_t);
};

#define FUZZ_TARGET(name) {#name, OskelFuzz_##name},
const Target kTargets[] = {
#include "fuzz/fuzz_targets.inc"
};
#undef FUZZ_TARGET

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const Target* target = nullptr;
  for (const auto& t : kTargets)
    if (argc > 1 && t.name == argv[1]) target = &t;
  if (!target) {
    std::fprintf(stderr, "usage: fuzz_replay <target> <file or folder>...; the targets:");
    for (const auto& t : kTargets)
      std::fprintf(stderr, " %.*s", static_cast<int>(t.name.size()), t.name.data());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    fs::path p(argv[i]);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    // A copy of exactly the input's size, so that a read past its end is seen.
    std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "replay: cannot read %s\n", f.string().c_str());
      return 2;
    }
    // A name on its own line: what a sanitizer reports next belongs to it.
    std::fprintf(stderr, "replay: %s\n", f.filename().string().c_str());
    target->run(input.empty() ? nullptr : input.data(), input.size());
  }
  std::printf("replay: %zu inputs through %s\n", files.size(), argv[1]);
  return files.empty() ? 1 : 0;
}
