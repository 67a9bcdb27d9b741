#pragma once
// A forward reader of Apple Archive files ("AA01" entries), raw or in a pbz
// container of LZFSE or raw DEFLATE blocks. The input is untrusted: every
// length is tested against what is left, the entries and the archive bytes
// are capped, and every fault raises ArchiveFormatException.

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shop/archive/archive_format_exception.h"

namespace oskel::shop {

struct ArchiveEntry {
  char Type = 0;  // 'F' a file, 'D' a folder, others possible
  std::optional<std::string> Path;
  bool HasLink = false;
  std::optional<std::int64_t> DataSize;
  bool operator==(const ArchiveEntry&) const = default;
};

class AppleArchiveReader {
 public:
  static constexpr std::int64_t kPackLimit = 1140850688;    // 1088 MiB
  static constexpr std::int64_t kPreviewLimit = 603979776;  // 576 MiB
  static constexpr std::int64_t kMaxBlockSize = 67108864;   // 64 MiB
  static constexpr std::uint64_t kMaxHeaders = 200000;

  // A forward-only byte source: the pbz blocks or the raw file.
  class Source {
   public:
    virtual ~Source() = default;
    // Bytes read into `out`, 0 at the end.
    virtual std::size_t Read(std::span<std::uint8_t> out) = 0;
  };

  // `limit` caps the uncompressed archive stream (pbz) or the file (raw).
  static std::unique_ptr<AppleArchiveReader> Open(const std::string& path, std::int64_t limit);
  ~AppleArchiveReader();

  // The next entry, or nothing at the end of the archive.
  std::optional<ArchiveEntry> Next();
  // Reads the current entry's data blob into `buffer`, which must be exactly
  // its size.
  void ReadData(std::span<std::uint8_t> buffer);

 private:
  struct Blob {
    std::string Key;
    std::uint64_t Size = 0;
  };
  AppleArchiveReader(std::unique_ptr<std::ifstream> file, std::unique_ptr<Source> source);
  std::optional<ArchiveEntry> ReadEntry();
  void Skip(std::uint64_t count);

  std::unique_ptr<std::ifstream> file_;
  std::unique_ptr<Source> source_;
  std::vector<Blob> blobs_;
  std::vector<std::uint8_t> fields_;  // the current header's fields
  std::uint64_t headers_ = 0;
};

}  // namespace oskel::shop
