#pragma once
// What the fuzz targets share: a failed property stops the run the way a
// crash does, so that libFuzzer keeps the input and the replay test fails;
// inputs are taken apart with `FuzzInput`; records go through a JSON round
// trip with `CheckRecordRoundTrip`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_codec.h"

namespace oskel::fuzz {

// Stops the process when a property does not hold.
inline void Check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", property);
  std::abort();
}

// Stops the process when more than `seconds` passed since `began`, but only
// under libFuzzer: the replay of the corpora runs in the test command on a
// machine that may be busy, where no time is asserted.
inline void CheckTime(std::chrono::steady_clock::time_point began, double seconds,
                      const char* property) {
#ifdef OSKEL_FUZZ_TIMED
  Check(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() <= seconds,
        property);
#else
  (void)began;
  (void)seconds;
  (void)property;
#endif
}

// The bytes of one input: leading selector bytes, then the rest as text.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 when none is left.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Whether `text` is one JSON text by the grammar, with nlohmann as the
// judge. Three gaps of that judge are closed: a NUL ends its reading early,
// so a text with one is not JSON here; it refuses a \u escape of a lone
// surrogate, which the grammar allows, so such escapes are judged as "A";
// and it calls a number too large for a double an overflow, where the
// grammar has no bound, so each such number is read as 0 and judged again
// (`overflow`, when given, says whether one was).
inline bool IsJsonText(std::string_view text, bool* overflow = nullptr) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::string judged(text);
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i + 1 < judged.size(); ++i) {
    if (judged[i] != '\\') continue;
    if (judged[i + 1] == 'u' && i + 5 < judged.size() && hex(judged[i + 2]) && hex(judged[i + 3]) &&
        hex(judged[i + 4]) && hex(judged[i + 5]) &&
        (judged[i + 2] == 'd' || judged[i + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(judged[i + 3]) != std::string_view::npos)
      judged.replace(i + 2, 4, "0041");
    ++i;  // the escaped character is not the start of another escape
  }
  struct Judge : nlohmann::json_sax<base::Json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) override {
      overflowAt = error.id == 406 && token.size() <= position
                       ? std::optional<std::size_t>(position - token.size())
                       : std::nullopt;
      overflowLength = token.size();
      return false;
    }
    std::optional<std::size_t> overflowAt;
    std::size_t overflowLength = 0;
  };
  while (true) {
    Judge judge;
    if (base::Json::sax_parse(judged, &judge)) return true;
    if (!judge.overflowAt || *judge.overflowAt + judge.overflowLength > judged.size()) return false;
    judged.replace(*judge.overflowAt, judge.overflowLength, "0");
    if (overflow) *overflow = true;
  }
}

// Readers of records stay within these limits in the targets: they are what
// the programs give their own files.
inline constexpr base::JsonLimits kRecordLimits{1 << 20, 64};

// A record read from JSON is written, read again and written again: the
// second reading gives the same record and the second writing the same bytes.
template <class T>
void CheckRecordRoundTrip(std::string_view text) {
  auto first = base::decodeJson<T>(text, kRecordLimits);
  if (!first) return;
  auto written = base::encodeJson(*first);
  if (!written) return;
  auto second = base::decodeJson<T>(*written, {std::size_t{64} << 20, 256});
  Check(second.ok(), "a written record reads back");
  Check(*second == *first, "the record read back is the record written");
  auto again = base::encodeJson(*second);
  Check(again.ok() && *again == *written, "written again, a record gives the same bytes");
}

}  // namespace oskel::fuzz
