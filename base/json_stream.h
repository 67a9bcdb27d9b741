#pragma once
// Reading a JSON text straight into a reader's own records. The text is
// walked once; the reader says, for each value as it begins, whether to pass
// it over (nothing of it is kept), to walk into its members, or to have it
// built whole and handed over. So a file holds in memory what its reader
// keeps of it, not a document of everything it says.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "base/json.h"

namespace oskel::base {

// Where a value stands: the keys and array indices that lead to it from the
// root (empty for the root itself).
using JsonPath = std::vector<std::variant<std::string, std::size_t>>;

class JsonStreamReader {
 public:
  enum class Take {
    skip,     // passed over, nothing of it kept
    members,  // a container: each member or element is asked about in turn
    whole,    // built and given to `value` (for a container, within `maxWhole`)
  };

  virtual ~JsonStreamReader() = default;
  // A value begins at `path`; `kind` is its type (for numbers, the one the
  // text gives: unsigned, integer or float). A scalar asked for `members` is
  // taken whole.
  virtual Take begin(const JsonPath& path, Json::value_t kind) = 0;
  // A value taken whole, complete.
  virtual void value(const JsonPath& path, Json&& value) = 0;
  // The end of a container walked by members.
  virtual void end(const JsonPath& /*path*/) {}
};

struct JsonStreamLimits {
  std::size_t maxBytes = 16 * 1024 * 1024;
  int maxDepth = 128;  // counted over every value, passed over or not
  // What one value taken whole may keep (counted as its values, keys and
  // containers are built, as `parseJson` counts them).
  std::size_t maxWhole = 1024 * 1024;
};

// Walks `text` for `reader`. Fails on text larger than `maxBytes`, on
// malformed text (with the parser's message, placed at the line and column
// where `parseJson` places it), on nesting deeper than `maxDepth`, on a
// value taken whole that would keep more than `maxWhole`, and with the
// message of any `JsonDecodeError` the reader throws (which ends the walk
// there).
Status readJsonStream(std::string_view text, const JsonStreamLimits& limits,
                      JsonStreamReader& reader);

}  // namespace oskel::base
