/*
 * Indexes one line of JSON in a single forward pass and then answers field lookups from that
 * index. The constructor appends names and braces in ascending position, which is what lets later
 * lookups bisect both lists. An extractor finds the entries of a name at the wanted depth inside a
 * range and gives each value's start to a reader, which goes back to the raw bytes. Index and
 * lookup must therefore be given the same buffer. Positions are 32-bit throughout, and the two
 * lists borrow their memory from a slot kept per thread.
 */
#include "engine/core/tokens/token_usage_fast_json.h"

#include <algorithm>
#include <limits>

#include "base/json.h"
#include "base/json_bytes.h"
#include "base/per_thread.h"
#include "base/utf8.h"

namespace oskel::engine {
namespace {

bool isBlank(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Caps the length at 2^31 - 2, so that a position below it can still be increased by one without
// overflowing an int32.
std::int32_t clampedSize(std::string_view buffer) {
  return static_cast<std::int32_t>(std::min<std::size_t>(
      buffer.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1)));
}

// Answers nullopt for a value that is not a string, which makes extractField go on to a later
// field of the same name: {"a":null,"a":"x"} gives x.
std::optional<std::string> readString(std::string_view buffer, std::int32_t valueStart,
                                      std::int32_t limit, bool allowEmpty) {
  limit = std::min(limit, clampedSize(buffer));
  // valueStart may equal the buffer length when the line ends after a colon, and an opening quote
  // may be the last byte below the limit; neither leaves a body to read.
  if (valueStart < 0 || valueStart >= limit ||
      buffer[static_cast<std::size_t>(valueStart)] != '"' || valueStart + 1 >= limit)
    return std::nullopt;
  const std::int32_t close = TokenUsageFastJSON::closingQuote(buffer, valueStart + 1, limit);
  if (close < 0) return std::nullopt;
  const TokenUsageFastJSON::Range body{valueStart + 1, close};
  if (body.lower == body.upper)
    return allowEmpty ? std::optional<std::string>(std::string()) : std::nullopt;
  const std::string_view bytes = buffer.substr(static_cast<std::size_t>(body.lower),
                                               static_cast<std::size_t>(body.upper - body.lower));
  // Without a backslash the bytes are already the text, so they are copied as they lie. The UTF-8
  // check belongs to this path because the decoder makes its own.
  if (bytes.find('\\') == std::string_view::npos) {
    if (!base::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  return TokenUsageFastJSON::decodeEscapedString(body, buffer);
}

}  // namespace

std::int32_t TokenUsageFastJSON::closingQuote(std::string_view buffer, std::int32_t from,
                                              std::int32_t limit) {
  limit = std::min(limit, clampedSize(buffer));
  if (from < 0 || from >= limit) return -1;
  const auto close = base::JsonBytes::closingQuote(buffer, static_cast<std::size_t>(from),
                                                   static_cast<std::size_t>(limit));
  return close ? static_cast<std::int32_t>(*close) : -1;
}

namespace {

// The lists a finished index leaves for the next one on its thread; room
// beyond a few thousand entries (one huge line) is not kept.
struct SpareLists {
  std::vector<TokenUsageFastJSON::Entry> entries;
  std::vector<TokenUsageFastJSON::Bracket> brackets;
};
struct SpareListsTag;
// Counts elements, not bytes, and applies to each list by itself: 4096 entries of four int32 take
// 64 KiB, 4096 brackets 32 KiB.
constexpr std::size_t kMostSpareEntries = 4096;

}  // namespace

// Leaves each list to the thread only when it has more room than the one already waiting there, so
// of several indexes that end one after another the roomiest list within the limit stays.
TokenUsageFastJSON::FieldIndex::~FieldIndex() {
  SpareLists* spare = base::PerThreadIfMade<SpareListsTag, SpareLists>();
  if (spare == nullptr) return;
  if (entries_.capacity() > spare->entries.capacity() && entries_.capacity() <= kMostSpareEntries) {
    // Emptied here because the constructor appends to what it takes without clearing it; clear()
    // keeps the capacity, which is all the next index wants.
    entries_.clear();
    spare->entries = std::move(entries_);
  }
  if (brackets_.capacity() > spare->brackets.capacity() &&
      brackets_.capacity() <= kMostSpareEntries) {
    brackets_.clear();
    spare->brackets = std::move(brackets_);
  }
}

TokenUsageFastJSON::FieldIndex::FieldIndex(std::string_view buffer) {
  const std::int32_t n = clampedSize(buffer);
  SpareLists& spare = base::PerThread<SpareListsTag, SpareLists>();
  // Takes the lists out of the slot, so a second index built while this one lives finds the slot
  // empty and allocates its own.
  entries_ = std::move(spare.entries);
  brackets_ = std::move(spare.brackets);
  spare.entries = {};
  spare.brackets = {};
  // Room for the members and braces of a usual line at once, so that
  // neither list is moved as it grows.
  entries_.reserve(32);
  brackets_.reserve(16);
  const char* data = buffer.data();
  // Counts braces only; square brackets change nothing, so y in {"x":[{"y":1}]} has depth 2. A
  // stray closing brace takes the depth below zero: in }{"a":1} the name a has depth 0.
  std::int32_t depth = 0;
  std::int32_t i = 0;
  while (i < n) {
    // Between strings only braces and the next string's quote matter.
    const char* next =
        base::JsonBytes::firstOf<'{', '}', '"'>(data + i, static_cast<std::size_t>(n - i));
    if (next == nullptr) break;
    i = static_cast<std::int32_t>(next - data);
    const char c = *next;
    if (c == '{' || c == '}') {
      depth += c == '{' ? 1 : -1;
      brackets_.push_back(Bracket{i, depth});
      ++i;
      continue;
    }
    const std::int32_t bodyStart = i + 1;
    // The search for the closing quote stops at each backslash on the way:
    // when it meets one, the body holds an escape.
    bool escaped = false;
    const auto found = base::JsonBytes::closingQuoteWith(
        buffer, static_cast<std::size_t>(bodyStart), static_cast<std::size_t>(n),
        [&](const char* first, std::size_t count) {
          const char* hit = base::JsonBytes::firstOf<'"', '\\'>(first, count);
          if (hit != nullptr && *hit == '\\') escaped = true;
          return hit;
        });
    if (!found) break;  // the line ends inside a string
    const auto close = static_cast<std::int32_t>(*found);
    // A string is a name only if a colon follows it. Names with escapes are left out, since
    // lookups compare raw bytes. For {"a":"b"} the entry is nameStart 2, nameEnd 3, valueStart 5,
    // depth 1, while "b" is followed by a brace and adds nothing.
    if (!escaped && close + 1 < n) {
      std::int32_t j = close + 1;
      while (j < n && isBlank(buffer[static_cast<std::size_t>(j)])) ++j;
      if (j < n && buffer[static_cast<std::size_t>(j)] == ':') {
        ++j;
        while (j < n && isBlank(buffer[static_cast<std::size_t>(j)])) ++j;
        entries_.push_back(Entry{bodyStart, close, j, depth});
        // Several names can share one of the 64 bits, so a set bit only permits a search, while a
        // clear bit proves that the name is absent.
        names_ |= nameBit(buffer.substr(static_cast<std::size_t>(bodyStart),
                                        static_cast<std::size_t>(close - bodyStart)));
      }
    }
    // Continues behind the string, not behind the field's value, so objects nested in the value
    // pass through this same loop.
    i = close + 1;
  }
}

// A brace at pos itself is not counted. Asked at an object's own opening brace, this gives the
// depth outside it, and a relative depth of 1 then selects the object's members.
std::int32_t TokenUsageFastJSON::FieldIndex::depth(std::int32_t pos) const {
  if (brackets_.empty() || brackets_.front().pos >= pos) return 0;  // the line's own start
  auto it = std::lower_bound(brackets_.begin(), brackets_.end(), pos,
                             [](const Bracket& b, std::int32_t p) { return b.pos < p; });
  if (it == brackets_.begin()) return 0;
  return std::prev(it)->depthAfter;
}

// Writes the remembered answer from a const method, so one index must not be queried by several
// threads at once.
TokenUsageFastJSON::FieldIndex::Start TokenUsageFastJSON::FieldIndex::start(
    std::int32_t pos) const {
  if (pos != startPos_) {
    start_ = Start{firstEntryAtOrAfter(*this, pos), depth(pos)};
    startPos_ = pos;
  }
  return start_;
}

// Compares with the depth just inside the object: any later brace that leaves a smaller depth
// means the object has ended. In {"a":{}} the depths run 1, 2, 1, 0, and for position 0 the last
// one, 0, is below 1.
bool TokenUsageFastJSON::FieldIndex::objectClosed(std::int32_t pos) const {
  auto it = std::lower_bound(brackets_.begin(), brackets_.end(), pos,
                             [](const Bracket& b, std::int32_t p) { return b.pos < p; });
  if (it == brackets_.end() || it->pos != pos || std::next(it) == brackets_.end()) return false;
  const std::int32_t opened = it->depthAfter;
  return std::any_of(std::next(it), brackets_.end(),
                     [&](const Bracket& b) { return b.depthAfter < opened; });
}

std::int32_t TokenUsageFastJSON::FieldIndex::closingBrace(std::int32_t pos) const {
  auto it = std::lower_bound(brackets_.begin(), brackets_.end(), pos,
                             [](const Bracket& b, std::int32_t p) { return b.pos < p; });
  // Braces inside strings are never recorded, so a position on one of them has no match, nor has
  // one behind the point where indexing stopped.
  if (it == brackets_.end() || it->pos != pos) return -1;
  // Each brace moves the depth by one: the first later one back at the
  // depth before this one closes it.
  const std::int32_t outside = it->depthAfter - 1;
  for (++it; it != brackets_.end(); ++it) {
    if (it->depthAfter == outside) return it->pos;
  }
  return -1;
}

// Answers the number of entries when none starts at or after pos, which ends the loop in
// extractField at once.
std::size_t TokenUsageFastJSON::firstEntryAtOrAfter(const FieldIndex& index, std::int32_t pos) {
  const auto& entries = index.entries();
  if (entries.empty() || entries.front().nameStart >= pos) return 0;  // the line's own start
  auto it = std::lower_bound(entries.begin(), entries.end(), pos,
                             [](const Entry& e, std::int32_t p) { return e.nameStart < p; });
  return static_cast<std::size_t>(it - entries.begin());
}

std::optional<std::string> TokenUsageFastJSON::extractString(std::string_view name,
                                                             std::string_view buffer, Range range,
                                                             std::int32_t relativeDepth,
                                                             const FieldIndex& index) {
  return extractField<std::string>(
      name, buffer, range, relativeDepth, index,
      [&](std::int32_t start) { return readString(buffer, start, range.upper, false); });
}

// Differs from extractString only for "": {"a":"","a":"second"} gives the empty string here,
// whereas extractString passes over it and gives second.
std::optional<std::string> TokenUsageFastJSON::extractStringAllowingEmpty(
    std::string_view name, std::string_view buffer, Range range, std::int32_t relativeDepth,
    const FieldIndex& index) {
  return extractField<std::string>(
      name, buffer, range, relativeDepth, index,
      [&](std::int32_t start) { return readString(buffer, start, range.upper, true); });
}

std::optional<TokenUsageFastJSON::Range> TokenUsageFastJSON::extractObject(
    std::string_view name, std::string_view buffer, Range range, std::int32_t relativeDepth,
    const FieldIndex& index) {
  const std::int32_t limit = std::min(range.upper, clampedSize(buffer));
  return extractField<Range>(
      name, buffer, range, relativeDepth, index, [&](std::int32_t start) -> std::optional<Range> {
        if (start < 0 || start >= limit || buffer[static_cast<std::size_t>(start)] != '{')
          return std::nullopt;
        // The index tokenised the line as the walk below would: a close it
        // found inside the range is the one the walk finds. Anything else
        // (a string cut by the range, a line the index stopped short of) is
        // walked.
        if (const std::int32_t close = index.closingBrace(start); close >= 0 && close < limit)
          return Range{start, close + 1};
        std::int32_t counter = 0;
        std::int32_t i = start;
        while (i < limit) {
          const char c = buffer[static_cast<std::size_t>(i)];
          if (c == '{') {
            ++counter;
          } else if (c == '}') {
            // The walk starts on an opening brace, so the counter is at least 1 whenever a closing
            // brace is met; 1 means that it matches the first.
            if (counter == 1) return Range{start, i + 1};
            --counter;
          } else if (c == '"') {
            // Jumps to the closing quote so that braces within the string are not counted. If the
            // string does not end below the limit, the object cannot either.
            const std::int32_t close = closingQuote(buffer, i + 1, limit);
            if (close < 0) return std::nullopt;
            i = close;
          }
          ++i;
        }
        return std::nullopt;
      });
}

// Moves pos only on success and does not look at the byte after the word: truex reads as true and
// leaves pos on the x.
std::optional<bool> TokenUsageFastJSON::parseBool(std::string_view buffer, std::int32_t& pos,
                                                  std::int32_t limit) {
  limit = std::min(limit, clampedSize(buffer));
  if (pos < 0) return std::nullopt;
  if (limit - pos >= 4 && buffer.compare(static_cast<std::size_t>(pos), 4, "true") == 0) {
    pos += 4;
    return true;
  }
  if (limit - pos >= 5 && buffer.compare(static_cast<std::size_t>(pos), 5, "false") == 0) {
    pos += 5;
    return false;
  }
  return std::nullopt;
}

// Expects the body without its quotation marks. One bad escape makes the whole value absent; no
// partly decoded text is returned.
std::optional<std::string> TokenUsageFastJSON::decodeEscapedString(Range body,
                                                                   std::string_view buffer) {
  const std::int32_t upper = std::min(body.upper, clampedSize(buffer));
  if (body.lower < 0 || body.lower > upper) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(upper - body.lower));
  for (std::int32_t i = body.lower; i < upper; ++i) {
    const char c = buffer[static_cast<std::size_t>(i)];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= upper) return std::nullopt;
    const char e = buffer[static_cast<std::size_t>(++i)];
    switch (e) {
      case '"':
      case '/':
      case '\\':
        out.push_back(e);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Unicode escapes (and surrogate pairs) are left to a JSON parser.
        std::string quoted;
        // Parses the whole body from its start, dropping what was decoded so far, so that both
        // halves of a surrogate pair reach the parser together.
        quoted.reserve(static_cast<std::size_t>(upper - body.lower) + 2);
        quoted.push_back('"');
        quoted.append(buffer.substr(static_cast<std::size_t>(body.lower),
                                    static_cast<std::size_t>(upper - body.lower)));
        quoted.push_back('"');
        const base::Json parsed = base::Json::parse(quoted, nullptr, false);
        if (!parsed.is_string()) return std::nullopt;
        return parsed.get<std::string>();
      }
      default:
        return std::nullopt;
    }
  }
  // The short escapes decode to ASCII, so what this check judges is the raw bytes copied between
  // them.
  if (!base::isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace oskel::engine
