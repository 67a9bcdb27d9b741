/*
 * Clears the leftovers of interrupted atomic writes from a file's folder before that file is
 * written again. The writer hands the sweep a name test bound to its target, and the sweep asks
 * the file system about an entry only once that test accepts its name. Errors met while sweeping
 * are dropped, so the returned Status is that of the write alone.
 */
#include "base/stale_temporaries.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"

namespace oskel::base {
namespace {

// Checks the shape alone: hex digits of either case, with hyphens at 8, 13, 18 and 23.
bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isAtomicWriteTemporary(std::string_view name, std::string_view target) {
  constexpr std::string_view kMark = ".tmp-";
  // The exact length comes first, so the cuts below stay in range: for the target "f" a name needs
  // 1 + 5 + 36 = 42 characters.
  if (target.empty() || name.size() != target.size() + kMark.size() + 36) return false;
  return name.substr(0, target.size()) == target &&
         name.substr(target.size(), kMark.size()) == kMark &&
         isUuidText(name.substr(target.size() + kMark.size()));
}

int removeStaleTemporaries(const std::string& path,
                           const std::function<bool(std::string_view name)>& ours,
                           double staleAfter) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::path(path).parent_path();
  // A bare file name has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const auto now = fs::file_time_type::clock::now();
  const auto age = std::chrono::duration_cast<fs::file_time_type::duration>(
      std::chrono::duration<double>(staleAfter));
  int removed = 0;
  // A folder of many files is still read once, and only names are compared
  // before anything is asked of a file.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    if (!ours(entry.filename().string())) continue;
    // Kept apart from `ec`, so that one entry that has vanished does not end the loop.
    std::error_code fileError;
    // Does not follow links, so a link to a regular file is skipped too.
    const fs::file_status status = fs::symlink_status(entry, fileError);
    if (fileError || !fs::is_regular_file(status)) continue;
    const auto written = fs::last_write_time(entry, fileError);
    // A file dated in the future has a negative age and stays, even with `staleAfter` at 0.
    if (fileError || now - written < age) continue;
    if (fs::remove(entry, fileError) && !fileError) ++removed;
  }
  return removed;
}

Status replaceOwnFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string target = std::filesystem::path(path).filename().string();
  (void)removeStaleTemporaries(
      path, [&](std::string_view name) { return isAtomicWriteTemporary(name, target); });
  return writeFileAtomically(path, bytes, mode);
}

}  // namespace oskel::base
