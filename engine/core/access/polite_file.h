#pragma once
// Reads a file that another program owns and writes (a transcript, a
// rollout, a session registration) without disturbing it: the file is opened
// read-only with full sharing and, where the system allows, under a read
// lease that gives way as soon as the owner wants the file. Handles are kept
// only for the reads of one scan step.

#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"

struct cpw_polite;

namespace oskel::engine {

class PoliteFile {
 public:
  // Absent when the file cannot be opened, does not exist or is a folder.
  static std::optional<PoliteFile> open(const std::string& path);

  PoliteFile(PoliteFile&& other) noexcept;
  PoliteFile& operator=(PoliteFile&& other) noexcept;
  PoliteFile(const PoliteFile&) = delete;
  PoliteFile& operator=(const PoliteFile&) = delete;
  ~PoliteFile();

  void close();
  bool oplocked() const;
  // The granted lease has broken: the owner wants the file.
  bool broken() const;
  std::optional<std::uint64_t> size() const;
  std::optional<base::Instant> modified() const;
  // Bytes at `at`: empty at or past the end or for a count below 1; absent
  // when closed or the read failed.
  std::optional<std::string> read(std::uint64_t at, std::int64_t count);

  // A file time after 1970 as a point in time.
  static std::optional<base::Instant> date(std::int64_t fromFileTime);

  struct Contents {
    std::string data;
    std::optional<base::Instant> modified;
    bool operator==(const Contents&) const = default;
  };
  // Opens, reads the whole file and closes. Absent when it cannot be opened,
  // its size cannot be read, or it holds more than `maxBytes` bytes; a read
  // failing part-way answers what was read.
  static std::optional<Contents> contents(const std::string& atPath, std::int64_t maxBytes);

 private:
  explicit PoliteFile(cpw_polite* raw) : raw_(raw) {}
  cpw_polite* raw_ = nullptr;
};

}  // namespace oskel::engine
