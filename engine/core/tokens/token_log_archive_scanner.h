#pragma once
// The fast path of the token log cache's load: one walk over the cache
// file's bytes checks the envelope ({"version":2,"entries":{...}}) and gives,
// per entry path, the byte range of its value without decoding it. Any other
// shape gives nothing, and the cache decodes the whole file instead.
//
// `TokenCacheLoadDiagnostic` writes one "cache-load" line per load to
// standard error when ORMLET_SCAN_WORK is "1".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace oskel::engine {

struct TokenByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  bool operator==(const TokenByteRange&) const = default;
};

struct TokenLogArchiveScanner {
  TokenLogArchiveScanner() = delete;

  // Nesting of brackets in an entry value is limited to this many levels
  // counted from the top of the file.
  static constexpr std::int64_t kMaxDepth = 64;
  // How the cache writes the file around its entries.
  static constexpr std::string_view kHead = R"({"version":2,"entries":{)";
  static constexpr std::string_view kTail = "}}";

  static std::optional<std::map<std::string, TokenByteRange>> envelope(std::string_view bytes);

  // The layout the cache writes, split without walking the values: the
  // head {"version":2,"entries":{, then each entry on a line of its own
  // ("\n" "<path>":<value> and a comma before the next line), then }}. A raw
  // line break can only stand between tokens, so each line holds one entry
  // when every value parses on its own; a caller that finds a value that
  // does not must split with `envelope` instead. Any other layout, or a path
  // given twice, gives nothing.
  static std::optional<std::map<std::string, TokenByteRange>> lines(std::string_view bytes);
};

struct TokenCacheLoadDiagnostic {
  TokenCacheLoadDiagnostic() = delete;

  static bool enabled();
  // The start of a load in thread CPU nanoseconds, when enabled.
  static std::optional<std::uint64_t> begin();
  static void end(std::optional<std::uint64_t> start, const std::optional<std::string>& file,
                  std::int64_t entries);
};

}  // namespace oskel::engine
