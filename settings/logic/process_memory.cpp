/*
 * Picks two sizes out of a status text by key and prints byte counts for log lines. If either size
 * is missing the whole reading is none, so a caller never sees a half-filled value.
 */
#include "settings/logic/process_memory.h"

#include <charconv>
#include <string>

#include "motion/vocabulary/geometry.h"

namespace oskel::settings {
namespace {

std::optional<std::int64_t> kilobytes(std::string_view status, std::string_view key) {
  std::size_t at = 0;
  while ((at = status.find(key, at)) != std::string_view::npos) {
    // A key counts only at the start of a line, so "VmRSS:" inside "XVmRSS:" is passed over and
    // the search goes on behind it.
    if (at == 0 || status[at - 1] == '\n') break;
    at += key.size();
  }
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = status.substr(at + key.size());
  auto digits = rest.find_first_of("0123456789");
  if (digits == std::string_view::npos) return std::nullopt;
  std::int64_t kb = 0;
  auto [end, ec] = std::from_chars(rest.data() + digits, rest.data() + rest.size(), kb);
  // The cap of 2^40 kB keeps the product with 1024 at 2^50 or less, well inside 64 bits.
  if (ec != std::errc() || kb < 0 || kb > (std::int64_t{1} << 40)) return std::nullopt;
  return kb * 1024;
}

}  // namespace

std::optional<ProcessMemory> ProcessMemory::FromStatus(std::string_view status) {
  auto rss = kilobytes(status, "VmRSS:");
  auto anon = kilobytes(status, "RssAnon:");
  if (!rss || !anon) return std::nullopt;
  return ProcessMemory{*rss, *anon};
}

std::string ProcessMemory::Mib(std::int64_t bytes) {
  std::string text = motion::formatDecimals(static_cast<double>(bytes) / 1048576.0, 1);
  // A text without a point gets its decimal here: 10485760 bytes are 10 MiB and read "10.0".
  return text.find('.') == std::string::npos ? text + ".0" : text;
}

}  // namespace oskel::settings
