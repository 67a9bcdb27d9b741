/*
 * Cuts relative paths, builds the plain-file failure and random names, recognises temporary names
 * and converts the system clock to ticks, for the code that walks the disk.
 */
#include "shop/store/shop_paths.h"

#include <chrono>

#include "base/crypto.h"
#include "base/file_io.h"

namespace oskel::shop {

namespace {
constexpr std::int64_t kTicksTo1970 = 621355968000000000;
}  // namespace

// "a//b/" gives "a" and "b". A "." or ".." is kept as a part, so a caller must deal with those
// itself.
std::vector<std::string> SplitRelative(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    if (slash > start) parts.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

UnsafePathException NotPlainFile(const std::string& path) {
  return UnsafePathException(path + " is " +
                             std::string(base::describeFileKind(base::fileKindAt(path))) +
                             ", not a plain file");
}

std::string RandomGuidHex() {
  std::uint8_t bytes[16];
  base::secureRandomBytes(bytes, sizeof bytes);
  return base::hexLower(bytes, sizeof bytes);
}

// Works from both ends, so dots inside the target's name do not matter. Once the leading dot and
// ".tmp" are cut, at least 34 characters must remain: one of the target, a dot and 32 digits.
bool ShopPaths::AtomicTemporary(std::string_view name) {
  constexpr std::size_t kGuid = 32;
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  name.remove_prefix(1);
  name.remove_suffix(4);
  if (name.size() < kGuid + 2 || name[name.size() - kGuid - 1] != '.') return false;
  for (char c : name.substr(name.size() - kGuid))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::int64_t ShopPaths::NowTicks() {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kTicksTo1970 + since.count() / 100;
}

}  // namespace oskel::shop
