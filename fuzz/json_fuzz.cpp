// JSON: the bounded parser, the writer, the comment stripper and the
// byte-level steps the line scanners share. Input: a byte choosing the
// writer's options, then the text. Properties: a parsed value written with
// any options reads back as the same value, and written again (once its
// whole doubles read as integers) gives the same bytes; strict JSON has nothing to strip; over
// strict JSON, skipping a container or a string ends where nlohmann says the value ends;
// both parses place a fault alike, inside the text.

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/json.h"
#include "base/json_bytes.h"
#include "base/json_writer.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  std::string_view text = in.Rest();
  std::string stripped = base::withoutCommentsAndTrailingCommas(text);
  fuzz::Check(stripped.size() == text.size(), "stripping keeps every offset");
  auto value = base::parseJson(text, {1 << 20, 64});
  if (!value) {
    // The costed reading, which passes over a run of blanks in stretches
    // between its looks, names the same fault at the same place, and that
    // place is in the text: a line it has, a column up to one past its end.
    base::JsonCosts costs;
    costs.lookEvery = 1 + choice % 16;
    auto costed = base::parseJson(text, {1 << 20, 64}, costs);
    fuzz::Check(!costed && costed.error().message == value.error().message,
                "both readings name one fault at one place");
    std::size_t line = 0, column = 0;
    const std::string& message = value.error().message;
    if (auto at = message.find(" at line ");
        at != std::string::npos &&
        std::sscanf(message.c_str() + at, " at line %zu, column %zu", &line, &column) == 2) {
      std::size_t start = 0;
      for (std::size_t n = 1; n < line && start != std::string_view::npos; ++n) {
        const std::size_t lineEnd = text.find('\n', start);
        start = lineEnd == std::string_view::npos ? lineEnd : lineEnd + 1;
      }
      fuzz::Check(line >= 1 && start != std::string_view::npos, "the fault's line is in the text");
      const std::size_t end = std::min(text.size(), text.find('\n', start));
      fuzz::Check(column >= 1 && start + column - 1 <= end, "its column is in that line");
    }
    return 0;
  }
  fuzz::Check(stripped == text, "strict JSON has nothing to strip");

  base::JsonWriteOptions o;
  o.sortKeys = choice & 1;
  o.escapeSlashes = choice & 2;
  o.asciiOnly = choice & 4;
  o.escapeBeyondBmp = choice & 8;
  o.escapeMarkup = choice & 16;
  o.indent = (choice & 32) ? 2 : 0;
  if (choice & 64) o.newline = "\r\n";
  if (choice & 128) o.colon = ": ";
  auto written = base::writeJson(*value, o);
  fuzz::Check(written.ok(), "a parsed value writes");
  auto back = base::parseJson(*written, {std::size_t{64} << 20, 64});
  fuzz::Check(back.ok(), "a written value reads back");
  if (!o.sortKeys) fuzz::Check(*back == *value, "as the same value");
  // A whole double reads back as an integer ("-0" as 0): from there on the
  // bytes stay the same.
  auto again = base::writeJson(*back, o);
  fuzz::Check(again.ok(), "a value read back writes");
  auto third = base::parseJson(*again, {std::size_t{64} << 20, 64});
  fuzz::Check(third.ok(), "and reads back");
  auto fourth = base::writeJson(*third, o);
  fuzz::Check(fourth.ok() && *fourth == *again, "writing the same bytes from then on");

  // Where the value's first byte is, and where it ends (past trailing blanks).
  std::size_t first = text.find_first_not_of(" \t\r\n");
  std::size_t last = text.find_last_not_of(" \t\r\n");
  std::size_t at = first;
  if (text[first] == '{' || text[first] == '[') {
    fuzz::Check(base::JsonBytes::skipContainer(text, at, text.size()), "a container closes");
    fuzz::Check(at == last + 1, "where the value ends");
  } else if (text[first] == '"') {
    auto closing = base::JsonBytes::skipString(text, at, text.size());
    fuzz::Check(closing && *closing == last && at == last + 1, "a string closes where it ends");
  }
  return 0;
}
