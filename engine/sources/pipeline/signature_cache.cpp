/*
 * Supplies the file signature that SignatureCache compares and the two bounded readers. Failures
 * of every kind, whether a missing file, one over the limit or malformed content, come back as an
 * absent value, so callers cannot tell them apart.
 */
#include "engine/sources/pipeline/signature_cache.h"

#include "base/utf8.h"
#include "engine/core/access/small_file.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

std::optional<FileTimeAndSize> FileTimeAndSize::of(const std::string& path) {
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0) return std::nullopt;
  // Joins whole seconds and nanoseconds into one number: 1750000000 s and 500000000 ns give
  // 1750000000.5.
  const double seconds = static_cast<double>(st.st_mtimespec.tv_sec) +
                         static_cast<double>(st.st_mtimespec.tv_nsec) / 1e9;
  return FileTimeAndSize{base::Instant::fromUnixSeconds(seconds), st.st_size};
}

std::optional<std::string> BoundedFileCache::readString(const std::string& path,
                                                        std::int64_t maxBytes) {
  if (maxBytes < 0) return std::nullopt;
  std::optional<std::string> bytes = SmallFile::whole(path, maxBytes);
  if (!bytes || !base::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<base::Json> BoundedFileCache::readJSONObject(const std::string& path,
                                                           std::int64_t maxBytes) {
  // Must come before the cast below, where a negative limit would wrap to a huge unsigned one.
  if (maxBytes < 0) return std::nullopt;
  const std::optional<std::string> bytes = SmallFile::whole(path, maxBytes);
  if (!bytes) return std::nullopt;
  // The parser's limit is one byte above the read limit, so a file of exactly maxBytes stays under
  // it. Nesting is capped at 64 levels.
  base::Expected<base::Json> parsed = base::parseJson(
      *bytes, base::JsonLimits{.maxBytes = static_cast<std::size_t>(maxBytes) + 1, .maxDepth = 64});
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace oskel::engine
