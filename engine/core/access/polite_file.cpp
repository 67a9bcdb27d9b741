#include "engine/core/access/polite_file.h"

#include <algorithm>
#include <new>

#include "base/time.h"
#include "engine/probe/file_probe.h"
#include "engine/probe/process_probe.h"

namespace oskel::engine {

std::optional<PoliteFile> PoliteFile::open(const std::string& path) {
  cpw_polite* raw = cpw_polite_open(path.c_str(), nullptr);
  if (raw == nullptr) return std::nullopt;
  return PoliteFile(raw);
}

PoliteFile::PoliteFile(PoliteFile&& other) noexcept : raw_(other.raw_) {
  other.raw_ = nullptr;
}

PoliteFile& PoliteFile::operator=(PoliteFile&& other) noexcept {
  if (this != &other) {
    close();
    raw_ = other.raw_;
    other.raw_ = nullptr;
  }
  return *this;
}

PoliteFile::~PoliteFile() {
  close();
}

void PoliteFile::close() {
  if (raw_ == nullptr) return;
  cpw_polite_close(raw_);
  raw_ = nullptr;
}

bool PoliteFile::oplocked() const {
  return raw_ != nullptr && cpw_polite_oplocked(raw_) == 1;
}

bool PoliteFile::broken() const {
  return raw_ != nullptr && cpw_polite_broken(raw_) == 1;
}

std::optional<std::uint64_t> PoliteFile::size() const {
  if (raw_ == nullptr) return std::nullopt;
  std::int64_t n = cpw_polite_size(raw_);
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<base::Instant> PoliteFile::date(std::int64_t fromFileTime) {
  if (fromFileTime <= base::kFileTimeUnixEpoch) return std::nullopt;
  return base::Instant::fromUnixSeconds(
      static_cast<double>(fromFileTime - base::kFileTimeUnixEpoch) / 1e7);
}

std::optional<base::Instant> PoliteFile::modified() const {
  if (raw_ == nullptr) return std::nullopt;
  std::int64_t lastWrite = 0;
  if (cpw_polite_info(raw_, nullptr, nullptr, &lastWrite, nullptr) != 0) return std::nullopt;
  return date(lastWrite);
}

std::optional<std::string> PoliteFile::read(std::uint64_t at, std::int64_t count) {
  if (raw_ == nullptr) return std::nullopt;
  if (count < 1) return std::string();
  auto ask = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
  std::string bytes;
  try {
    bytes.assign(static_cast<std::size_t>(ask), '\0');
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::int32_t n = cpw_polite_read(raw_, at, bytes.data(), ask);
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

std::optional<PoliteFile::Contents> PoliteFile::contents(const std::string& atPath,
                                                         std::int64_t maxBytes) {
  auto file = open(atPath);
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size || maxBytes < 0 || *size > static_cast<std::uint64_t>(maxBytes)) return std::nullopt;
  Contents out;
  out.modified = file->modified();
  while (out.data.size() < *size) {
    auto chunk = file->read(out.data.size(), static_cast<std::int64_t>(*size - out.data.size()));
    if (!chunk || chunk->empty()) break;
    out.data += *chunk;
  }
  file->close();
  return out;
}

}  // namespace oskel::engine
