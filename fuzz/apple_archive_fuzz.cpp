// Apple Archive files as the shop downloads them: raw "AA01" entries or a pbz
// container of LZFSE or DEFLATE blocks. Properties: every fault is the
// reader's own error, an entry's data reads whole at the size its header
// gave, and the reader stops within its header count.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "shop/archive/archive_format_exception.h"
#include "shop/store/apple_archive_reader.h"

using namespace oskel;

namespace {

// The reader opens a path, so each input goes through one file of this run.
const std::string& ScratchFile() {
  static const std::string path = [] {
    std::random_device random;
    return (std::filesystem::temp_directory_path() /
            ("oskel-fuzz-archive-" + std::to_string(random()) + ".aar"))
        .string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchFile();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    auto reader = shop::AppleArchiveReader::Open(path, 16 << 20);
    fuzz::Check(reader != nullptr, "an archive that opens gives a reader");
    std::uint64_t entries = 0;
    while (auto entry = reader->Next()) {
      ++entries;
      fuzz::Check(entries <= shop::AppleArchiveReader::kMaxHeaders, "headers stay counted");
      if (entry->DataSize && *entry->DataSize >= 0 && *entry->DataSize <= (1 << 20)) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(*entry->DataSize));
        reader->ReadData(buffer);
      }
    }
  } catch (const shop::ArchiveFormatException&) {
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return 0;
}
