#pragma once
// Finds named fields in one line of JSON without decoding the line. One pass
// builds an index of every field name (with its value's position and object
// depth) and of every brace; lookups bisect the index and read single values
// straight from the bytes. Nothing fails: malformed input gives absent
// values, and an index stops at an unterminated string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskel::engine {

struct TokenUsageFastJSON {
  TokenUsageFastJSON() = delete;

  // Positions are byte indices into the indexed buffer, which must be
  // shorter than 2^31 - 1 bytes; a longer buffer is indexed up to that.
  struct Entry {
    std::int32_t nameStart = 0;   // first byte of the name
    std::int32_t nameEnd = 0;     // its closing quotation mark
    std::int32_t valueStart = 0;  // first non-blank byte after the colon, or the buffer length
    std::int32_t depth = 0;       // 1 for the members of a line's top-level object
    bool operator==(const Entry&) const = default;
  };

  struct Bracket {
    std::int32_t pos = 0;
    std::int32_t depthAfter = 0;
    bool operator==(const Bracket&) const = default;
  };

  class FieldIndex {
   public:
    explicit FieldIndex(std::string_view buffer);
    // The lists' room goes back to the thread's next index: lines are
    // indexed one after another, and each would allocate both lists anew.
    ~FieldIndex();
    FieldIndex(const FieldIndex&) = default;
    FieldIndex(FieldIndex&&) = default;
    FieldIndex& operator=(const FieldIndex&) = default;
    FieldIndex& operator=(FieldIndex&&) = default;

    // The depth after the last brace strictly before `pos` (0 when none).
    std::int32_t depth(std::int32_t pos) const;
    // Whether the object that opens at `pos` closes within the buffer.
    bool objectClosed(std::int32_t pos) const;
    // The position of the "}" that closes the object opening at `pos`; -1
    // when no brace opens there or the index saw none close it.
    std::int32_t closingBrace(std::int32_t pos) const;

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<Bracket>& brackets() const { return brackets_; }

    // Where the lookups of a range starting at `pos` begin: its first entry
    // and the depth at `pos`. The last answer is kept, as a line's lookups
    // come in runs over one object.
    struct Start {
      std::size_t entry = 0;
      std::int32_t depth = 0;
    };
    Start start(std::int32_t pos) const;

    // False when no entry is named `name`: a line is asked for many names
    // it does not hold (the spellings of a turn id, a model beside its
    // payload), and each such lookup would visit every entry.
    bool mayHold(std::string_view name) const { return (names_ & nameBit(name)) != 0; }

   private:
    static std::uint64_t nameBit(std::string_view name) {
      if (name.empty()) return 1;
      const auto first = static_cast<unsigned char>(name.front());
      const auto last = static_cast<unsigned char>(name.back());
      return std::uint64_t{1} << ((name.size() * 7 + first * 3 + last) & 63);
    }

    std::vector<Entry> entries_;
    std::vector<Bracket> brackets_;
    std::uint64_t names_ = 0;  // the bits of the entries' names
    mutable std::int32_t startPos_ = -1;
    mutable Start start_;
  };

  // [lower, upper) positions.
  struct Range {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
  };

  // The first value the reader (called with the value's start, answering
  // std::optional<T>) makes of a field `name` at `relativeDepth` below the
  // depth at `range.lower` (1 selects an object's own members when the range
  // starts at its brace or at the start of the line). The reader is a
  // template parameter: a lookup builds no std::function.
  template <class T, class Reader>
  static std::optional<T> extractField(std::string_view name, std::string_view buffer, Range range,
                                       std::int32_t relativeDepth, const FieldIndex& index,
                                       const Reader& parseValue);

  // A non-empty string value.
  static std::optional<std::string> extractString(std::string_view name, std::string_view buffer,
                                                  Range range, std::int32_t relativeDepth,
                                                  const FieldIndex& index);
  static std::optional<std::string> extractStringAllowingEmpty(std::string_view name,
                                                               std::string_view buffer, Range range,
                                                               std::int32_t relativeDepth,
                                                               const FieldIndex& index);
  // The byte range of an object value, from its "{" through its matching "}".
  static std::optional<Range> extractObject(std::string_view name, std::string_view buffer,
                                            Range range, std::int32_t relativeDepth,
                                            const FieldIndex& index);

  // "true" or "false" at `pos`, which then moves past it.
  static std::optional<bool> parseBool(std::string_view buffer, std::int32_t& pos,
                                       std::int32_t limit);
  // The unescaped text of a string body (between its quotation marks).
  static std::optional<std::string> decodeEscapedString(Range body, std::string_view buffer);

  // Index of the closing quotation mark of the string whose body starts at
  // `from`, escapes skipped, searching below `limit`; -1 when none.
  static std::int32_t closingQuote(std::string_view buffer, std::int32_t from, std::int32_t limit);

 private:
  static std::size_t firstEntryAtOrAfter(const FieldIndex& index, std::int32_t pos);
};

template <class T, class Reader>
std::optional<T> TokenUsageFastJSON::extractField(std::string_view name, std::string_view buffer,
                                                  Range range, std::int32_t relativeDepth,
                                                  const FieldIndex& index,
                                                  const Reader& parseValue) {
  if (!index.mayHold(name)) return std::nullopt;
  const FieldIndex::Start start = index.start(range.lower);
  const std::int64_t target = static_cast<std::int64_t>(start.depth) + relativeDepth;
  const auto& entries = index.entries();
  for (std::size_t i = start.entry; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.nameStart >= range.upper) break;
    if (e.depth != target || e.nameEnd > range.upper) continue;
    // The first byte first: most names of one length differ there.
    if (static_cast<std::size_t>(e.nameEnd - e.nameStart) != name.size() ||
        (!name.empty() && buffer[static_cast<std::size_t>(e.nameStart)] != name.front()) ||
        buffer.compare(static_cast<std::size_t>(e.nameStart), name.size(), name) != 0)
      continue;
    if (auto value = parseValue(e.valueStart)) return value;
  }
  return std::nullopt;
}

}  // namespace oskel::engine
