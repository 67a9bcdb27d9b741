#include "engine/core/access/session_lock_verifier.h"

#include <charconv>
#include <string_view>

#include "base/utf8.h"
#include "engine/core/access/small_file.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

constexpr std::int64_t kMaxLockBytes = 256;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::int32_t> SessionLockVerifier::readPID(const std::string& from) {
  auto bytes = SmallFile::head(from, kMaxLockBytes);
  if (!bytes || bytes->empty() || !base::isValidUtf8(*bytes)) return std::nullopt;
  std::string_view text(*bytes);
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // Parsed as a magnitude first so that "-2147483648" is in range and
  // "2147483648" is not.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (negative ? magnitude > 2147483648ULL : magnitude > 2147483647ULL) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

std::optional<bool> SessionLockVerifier::fileIsOpenByProcess(const std::string& path,
                                                             std::int32_t pid,
                                                             ScanFDTable* fdTable) {
  if (fdTable == nullptr) return std::nullopt;
  WinStat st;
  if (WinPosix::stat(path, true, st) != 0) return std::nullopt;
  return fdTable->holdsVnode(static_cast<std::uint32_t>(st.st_dev), st.st_ino, pid);
}

}  // namespace oskel::engine
