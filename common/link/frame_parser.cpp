/*
 * Turns one line of JSON text into a ParsedLine that is a frame, blank, ignored, a protocol
 * mismatch or invalid with a reason. Parse walks the text twice: the first pass checks the syntax
 * of the whole object and picks out v and type, and a frame of the expected protocol is then read
 * by ShapeReader into structs of optional members. convert checks those members in a fixed order
 * and builds the records. Both passes use a PullReader, which holds the details of one token at a
 * time, so they must be taken before next() is called again.
 */
#include "common/link/frame_parser.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.h"

namespace oskel::common {
namespace {

// ---------------------------------------------------------------------------
// A strict pull reader over one JSON text: no comments, no trailing commas,
// nesting bounded, no recursion. Strings are handed out raw (undecoded), so
// bytes that are not UTF-8 fail only the value that holds them.

struct PlainStringBytes {
  // Bytes from 0x80 up count as plain, so multi-byte UTF-8 passes the scan unexamined and
  // decodeString judges it later. A quote, a backslash or a byte below 0x20 stops the scan.
  bool table[256];
  constexpr PlainStringBytes() : table() {
    for (int c = 0; c < 256; ++c) table[c] = c >= 0x20 && c != '"' && c != '\\';
  }
  // The index is unsigned because a plain char can be negative: where char is signed, byte 0xC3 is
  // -61 and would index before the table.
  constexpr bool operator[](unsigned char c) const { return table[c]; }
};
constexpr PlainStringBytes kPlainStringByte;

// Name means a member name whose colon is already consumed, while String is a value. End says that
// the top value is complete, not that the text is used up.
enum class Token {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Name,
  String,
  Number,
  True,
  False,
  Null,
  End,
  Error
};

// expect_ records what may come next, while depth_ and objects_ stand in for a call stack. For
// {"a":[1]} expect_ goes through Value, NameOrClose, Value, ValueOrClose, CommaOrClose,
// CommaOrClose and Done.
class PullReader {
 public:
  // The text is viewed, not copied, so it must outlive the reader and the views taken from it.
  // maxDepth may be at most 64, because objects_ has one bit per nesting level.
  PullReader(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

  Token next() {
    // A failure is final: later calls keep returning Error without reading on, so errorAt() still
    // names the place of the failure.
    if (failed_) return Token::Error;
    skipSpace();
    switch (expect_) {
      // Bytes after the top value are not reported here. A caller that refuses them has to compare
      // position() with the size of the text, as Parse does.
      case Expect::Done:
        return Token::End;
      case Expect::CommaOrClose: {
        if (atEnd()) return fail(pos_);
        char c = text_[pos_];
        // Once a comma is consumed a close is no longer accepted, so [1,] fails at the bracket and
        // {"a":1,} fails at the brace.
        if (c == ',') {
          ++pos_;
          skipSpace();
          if (topIsObject()) return readName();
          return readValue();
        }
        return readClose(c);
      }
      case Expect::NameOrClose: {
        if (atEnd()) return fail(pos_);
        if (text_[pos_] == '}') return readClose('}');
        return readName();
      }
      case Expect::ValueOrClose: {
        if (atEnd()) return fail(pos_);
        if (text_[pos_] == ']') return readClose(']');
        return readValue();
      }
      case Expect::Value:
        return readValue();
    }
    return fail(pos_);
  }

  // Skips the value whose first token is `first` (containers whole).
  bool skip(Token first) {
    if (first == Token::Error) return false;
    if (first != Token::BeginObject && first != Token::BeginArray) return true;
    // The opening token has already raised depth_, so the loop runs until the matching close takes
    // it one lower. For a container opened at depth 1, depth is 2 and the loop ends when depth_ is
    // back at 1. A scalar was consumed whole by next() and needs no work.
    int depth = depth_;
    while (depth_ >= depth) {
      if (next() == Token::Error) return false;
    }
    return true;
  }

  // Set by Name, String and Number tokens only; after other tokens it still shows an earlier one.
  // Quotes are left out and escapes are still in place.
  std::string_view raw() const { return raw_; }
  bool escaped() const { return escaped_; }
  bool integral() const { return integral_; }
  std::size_t position() const { return pos_; }
  std::size_t errorAt() const { return errorAt_; }

 private:
  enum class Expect { Value, NameOrClose, ValueOrClose, CommaOrClose, Done };

  bool atEnd() const { return pos_ >= text_.size(); }
  // Needs an open container: at depth 0 the shift count would be negative. Callers reach it only
  // from CommaOrClose, which afterValue sets only while depth_ is above 0.
  bool topIsObject() const { return (objects_ >> (depth_ - 1)) & 1U; }

  void skipSpace() {
    const char* data = text_.data();
    std::size_t p = pos_, n = text_.size();
    while (p < n) {
      char c = data[p];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++p;
    }
    pos_ = p;
  }

  void skipDigits() {
    const char* data = text_.data();
    std::size_t p = pos_, n = text_.size();
    while (p < n && isDigit(data[p])) ++p;
    pos_ = p;
  }

  Token fail(std::size_t at) {
    failed_ = true;
    errorAt_ = at;
    return Token::Error;
  }

  // Has to run after depth_ is lowered on a close, since it is the new depth that tells whether
  // the top value is finished.
  void afterValue() { expect_ = depth_ == 0 ? Expect::Done : Expect::CommaOrClose; }

  Token open(bool object) {
    // With a limit of 2, the text [[[ opens two arrays and fails at byte 2, the third bracket.
    if (depth_ >= maxDepth_) return fail(pos_);
    if (object) {
      objects_ |= std::uint64_t{1} << depth_;
    } else {
      // The bit must be cleared, not just left, because an earlier sibling may have set it: in
      // [{},[1]] the inner array uses the same bit as the object before it.
      objects_ &= ~(std::uint64_t{1} << depth_);
    }
    ++depth_;
    ++pos_;
    expect_ = object ? Expect::NameOrClose : Expect::ValueOrClose;
    return object ? Token::BeginObject : Token::BeginArray;
  }

  // Also refuses whatever is neither a comma nor a close after a value, so [1 2] fails at the 2
  // and [1} at the brace.
  Token readClose(char c) {
    bool object = topIsObject();
    if ((object && c != '}') || (!object && c != ']')) return fail(pos_);
    ++pos_;
    --depth_;
    afterValue();
    return object ? Token::EndObject : Token::EndArray;
  }

  Token readName() {
    if (atEnd() || text_[pos_] != '"') return fail(pos_);
    if (!scanString()) return Token::Error;
    skipSpace();
    if (atEnd() || text_[pos_] != ':') return fail(pos_);
    ++pos_;
    expect_ = Expect::Value;
    return Token::Name;
  }

  Token readValue() {
    if (atEnd()) return fail(pos_);
    char c = text_[pos_];
    switch (c) {
      case '{':
        return open(true);
      case '[':
        return open(false);
      case '"':
        if (!scanString()) return Token::Error;
        afterValue();
        return Token::String;
      case 't':
        return literal("true", Token::True);
      case 'f':
        return literal("false", Token::False);
      case 'n':
        return literal("null", Token::Null);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return scanNumber();
        return fail(pos_);
    }
  }

  // Compares byte by byte so that the error names the first byte that differs: trve at the start
  // of the text fails at byte 2, and a cut-off tru fails at byte 3, the end. Extra letters, as in
  // truex, are left for the check that follows the value.
  Token literal(std::string_view word, Token token) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= text_.size() || text_[pos_ + i] != word[i]) return fail(pos_ + i);
    }
    pos_ += word.size();
    afterValue();
    return token;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Expects pos_ on the opening quote and leaves it just past the closing one. Only the form of
  // escapes is checked here; whether surrogates pair up is left to decodeString, so a bad pair
  // spoils one value and not the syntax of the line.
  bool scanString() {
    std::size_t start = ++pos_;
    escaped_ = false;
    while (true) {
      // Plain bytes go by in a tight loop; only quotes, escapes and control
      // bytes need a look.
      // (A local index: stores to a member could alias the bytes read.)
      {
        const char* data = text_.data();
        std::size_t p = pos_, n = text_.size();
        while (p < n && kPlainStringByte[static_cast<unsigned char>(data[p])]) ++p;
        pos_ = p;
      }
      if (atEnd()) {
        fail(pos_);
        return false;
      }
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) {
        fail(pos_);
        return false;
      }
      if (c == '\\') {
        escaped_ = true;
        if (pos_ + 1 >= text_.size()) {
          fail(pos_ + 1);
          return false;
        }
        char e = text_[pos_ + 1];
        if (e == 'u') {
          for (std::size_t i = 2; i < 6; ++i) {
            if (pos_ + i >= text_.size() || !isHex(text_[pos_ + i])) {
              fail(pos_ + i);
              return false;
            }
          }
          pos_ += 6;
          continue;
        }
        // strchr also finds the terminating zero of its list, so a zero byte after the backslash
        // has to be refused separately.
        if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
          fail(pos_ + 1);
          return false;
        }
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    raw_ = text_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // Follows the JSON number grammar and keeps the text unconverted. A fraction or an exponent
  // clears integral_, so 1.0 and 1e3 do not count as integers even though their values are whole.
  Token scanNumber() {
    std::size_t start = pos_;
    integral_ = true;
    if (text_[pos_] == '-') ++pos_;
    if (atEnd() || !isDigit(text_[pos_])) return fail(pos_);
    // A leading zero ends the integer part. In [01] the token is 0, and the 1 then fails as
    // neither a comma nor a close.
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      skipDigits();
    }
    if (!atEnd() && text_[pos_] == '.') {
      integral_ = false;
      ++pos_;
      if (atEnd() || !isDigit(text_[pos_])) return fail(pos_);
      skipDigits();
    }
    if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral_ = false;
      ++pos_;
      if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (atEnd() || !isDigit(text_[pos_])) return fail(pos_);
      skipDigits();
    }
    raw_ = text_.substr(start, pos_ - start);
    afterValue();
    return Token::Number;
  }

  std::string_view text_;
  int maxDepth_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::uint64_t objects_ = 0;  // bit d set: the container at depth d is an object
  Expect expect_ = Expect::Value;
  bool failed_ = false;
  std::size_t errorAt_ = 0;
  std::string_view raw_;
  bool escaped_ = false;
  bool integral_ = false;
};

// Expects a digit that isHex has accepted; other characters would give a meaningless number.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decodes a raw string the reader has already checked. False when the text is
// not valid UTF-8 or holds an unpaired surrogate escape.
bool decodeString(std::string_view raw, bool escaped, std::string& out) {
  // Without escapes the raw bytes are already the text, so one check and one copy are enough.
  if (!escaped) {
    if (!base::isValidUtf8(raw)) return false;
    out.assign(raw);
    return true;
  }
  out.clear();
  // The decoded text is never longer than the raw text: a six-byte escape gives at most three
  // bytes, and a surrogate pair of twelve gives four.
  out.reserve(raw.size());
  auto unit = [&](std::size_t at) {
    return static_cast<char32_t>(hexValue(raw[at]) << 12 | hexValue(raw[at + 1]) << 8 |
                                 hexValue(raw[at + 2]) << 4 | hexValue(raw[at + 3]));
  };
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      out.push_back(raw[i++]);
      continue;
    }
    char e = raw[i + 1];
    if (e != 'u') {
      switch (e) {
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
        // A quote, a backslash and a slash stand for themselves; scanString has let no other
        // letter through.
        default:
          out.push_back(e);
          break;
      }
      i += 2;
      continue;
    }
    char32_t code = unit(i + 2);
    i += 6;
    // A low surrogate is valid only as the second half of a pair, and the branch below consumes it
    // there. Meeting one here means that it stands alone.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return false;
      char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    base::appendUtf8(out, code);
  }
  // Escapes add well-formed characters, but the bytes copied between them have not been checked
  // until now.
  return base::isValidUtf8(out);
}

// Refuses values that do not fit T. from_chars leaves out untouched on failure, which ordinal()
// relies on, and for an unsigned T it does not accept a minus sign.
template <typename T>
bool integerOf(std::string_view raw, bool integral, T& out) {
  if (!integral) return false;
  auto result = std::from_chars(raw.data(), raw.data() + raw.size(), out);
  return result.ec == std::errc() && result.ptr == raw.data() + raw.size();
}

// Member names are plain ASCII; an escaped name is decoded before comparing.
class NameText {
 public:
  // The view of a decoded name points into buffer_ and lasts until the next escaped name is read.
  // A name that cannot be decoded comes back empty, matches no known member and has its value
  // skipped.
  std::string_view of(const PullReader& reader) {
    if (!reader.escaped()) return reader.raw();
    if (!decodeString(reader.raw(), true, buffer_)) return {};
    return buffer_;
  }

 private:
  std::string buffer_;
};

ParsedLine invalid(std::string reason) {
  ParsedLine line;
  line.Kind = LineKind::Invalid;
  line.Reason = std::move(reason);
  return line;
}

// The offset counts from the start of the text given to the reader. Parse has by then removed a
// byte order mark and outer whitespace, so it can be smaller than the offset in the line.
ParsedLine invalidJsonAt(std::size_t at) {
  return invalid("invalid JSON at byte " + std::to_string(at));
}

bool isSpace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

std::string_view trim(std::string_view bytes) {
  while (!bytes.empty() && isSpace(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && isSpace(bytes.back())) bytes.remove_suffix(1);
  return bytes;
}

// A missing word and an unknown one give the same result, so convert reports both as an unknown
// state. The comparison is case-sensitive.
std::optional<TeamState> tryTeamState(const std::optional<std::string>& word) {
  if (!word) return std::nullopt;
  if (*word == "working") return TeamState::Working;
  if (*word == "finished") return TeamState::Finished;
  if (*word == "leaving") return TeamState::Leaving;
  return std::nullopt;
}

std::optional<MemberState> tryMemberState(std::string_view word) {
  if (word == "working") return MemberState::Working;
  if (word == "finished") return MemberState::Finished;
  if (word == "leaving") return MemberState::Leaving;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Read shapes: every member optional, so that absence is judged afterwards
// with a precise reason. Seed, activity and helpers are interpreted as they
// are read, and a value of the wrong kind there only drops that value.

struct MemberDto {
  std::optional<std::string> Id, Client, State, Title;
  std::optional<std::int64_t> Since;
  std::optional<bool> Approximate;
  std::optional<MemberActivity> Activity;
  std::optional<std::vector<Helper>> Helpers;
};

struct TeamDto {
  std::optional<std::string> Id, Name, Alias, Generic, State;
  std::optional<std::int32_t> Ordinal, Agents;
  std::optional<std::int64_t> ArrivedAt;
  std::optional<std::uint64_t> Seed;
  // The inner optional keeps a null element in its place, so convert can name it by its index in
  // the array.
  std::optional<std::vector<std::optional<MemberDto>>> Members;
};

struct CountsDto {
  std::optional<std::int32_t> Working, Teams, FinishedToday;
};

struct FrameDto {
  std::optional<std::int64_t> Seq, At;
  std::optional<std::vector<std::optional<TeamDto>>> Teams;
  std::optional<CountsDto> Counts;
};

// Fills the optional structs in one forward pass. Its methods return false to stop the whole read,
// after recording either a syntax error in syntax_ or the path of a badly shaped value in
// failPath_. One instance reads one text once.
class ShapeReader {
 public:
  explicit ShapeReader(std::string_view text) : reader_(text, FrameParser::kMaxDepth) {}

  // Empty on success, otherwise the outcome's reason.
  std::optional<std::string> read(FrameDto& frame) {
    Token t = reader_.next();
    if (t != Token::BeginObject) return syntaxOr(t, "null frame");
    bool ok = members([&](std::string_view name, Token value) {
      if (name == "seq") return field("seq", [&] { return integer(value, frame.Seq); });
      if (name == "at") return field("at", [&] { return integer(value, frame.At); });
      if (name == "teams")
        return field("teams", [&] { return list(value, frame.Teams, &ShapeReader::team); });
      if (name == "counts") return field("counts", [&] { return counts(value, frame.Counts); });
      // Unknown members are skipped whole, so additions to the format do not fail a frame. v and
      // type take this way too, as Parse has already dealt with them.
      return reader_.skip(value) || syntax();
    });
    if (ok) return std::nullopt;
    // failPath_ is filled only by wrongShape, so a syntax error has to be ruled out before the
    // path is reported.
    if (syntax_) return std::string("frame not readable (syntax)");
    return "frame field of the wrong shape at " + failPath_;
  }

 private:
  // One step of the path to the current value. A null name marks an array element, and only then
  // does index count.
  struct Segment {
    const char* name;
    std::size_t index;
  };

  // Calls `onMember(name, firstTokenOfValue)` for every member of the object
  // just opened.
  template <typename F>
  bool members(F&& onMember) {
    // Each open object has its own buffer, so an escaped name inside a nested object cannot
    // overwrite the name still in use outside it.
    NameText names;
    while (true) {
      Token t = reader_.next();
      if (t == Token::EndObject) return true;
      if (t != Token::Name) return syntax();
      // The name is taken before next() moves to the value, because a string value replaces raw()
      // and escaped().
      std::string_view name = names.of(reader_);
      Token value = reader_.next();
      if (value == Token::Error) return syntax();
      // The callback must consume its value completely, or the next token read here would come
      // from inside that value.
      if (!onMember(name, value)) return false;
    }
  }

  // Keeps the name on path_ while the value is read, so a failure deep inside can spell out where
  // it happened.
  template <typename F>
  bool field(const char* name, F&& read) {
    path_.push_back({name, 0});
    bool ok = read();
    path_.pop_back();
    return ok;
  }

  bool syntax() {
    syntax_ = true;
    return false;
  }

  std::optional<std::string> syntaxOr(Token t, const char* reason) {
    if (t == Token::Error) return std::string("frame not readable (syntax)");
    return std::string(reason);
  }

  // Builds the path at once, since field() removes its segments while the failure returns. A bad
  // since in the first member of the third team gives $.teams[2].members[0].since.
  bool wrongShape() {
    failPath_ = "$";
    for (const Segment& segment : path_) {
      if (segment.name != nullptr) {
        failPath_ += '.';
        failPath_ += segment.name;
      } else {
        failPath_ += '[' + std::to_string(segment.index) + ']';
      }
    }
    return false;
  }

  // Null reads as absent, and it also clears the value of an earlier member with the same name. A
  // fraction, an exponent or a number too large for T is a wrong shape.
  template <typename T>
  bool integer(Token t, std::optional<T>& out) {
    if (t == Token::Null) {
      out.reset();
      return true;
    }
    T value{};
    if (t != Token::Number || !integerOf(reader_.raw(), reader_.integral(), value))
      return wrongShape();
    out = value;
    return true;
  }

  // The engine numbers projects with 64 bits; the island draws from a 32-bit
  // ordinal. A wider ordinal reads as none: the team still shows, without
  // its drawing, instead of one project's number refusing the whole frame.
  bool ordinal(Token t, std::optional<std::int32_t>& out) {
    std::int64_t low{};
    std::uint64_t high{};
    if (t == Token::Number && (integerOf(reader_.raw(), reader_.integral(), low) ||
                               integerOf(reader_.raw(), reader_.integral(), high))) {
      // A number above the signed 64-bit range leaves low at 0, which would pass the range test,
      // so high must be 0 as well. 9223372036854775808 gives low 0 and a nonzero high and reads as
      // none; 5000000000 fails on low itself.
      if (low >= std::numeric_limits<std::int32_t>::min() &&
          low <= std::numeric_limits<std::int32_t>::max() && high == 0)
        out = static_cast<std::int32_t>(low);
      else
        out.reset();
      return true;
    }
    // Left for this call are null, values that are not numbers, and numbers that are fractional or
    // fit neither 64-bit type. Null clears the ordinal and the others fail the frame.
    return integer(t, out);
  }

  bool text(Token t, std::optional<std::string>& out) {
    if (t == Token::Null) {
      out.reset();
      return true;
    }
    std::string value;
    // Text that is not valid UTF-8 or has an unpaired surrogate counts as a wrong shape, so it is
    // reported with its path.
    if (t != Token::String || !decodeString(reader_.raw(), reader_.escaped(), value))
      return wrongShape();
    out = std::move(value);
    return true;
  }

  bool flag(Token t, std::optional<bool>& out) {
    if (t == Token::Null) {
      out.reset();
    } else if (t == Token::True || t == Token::False) {
      out = t == Token::True;
    } else {
      return wrongShape();
    }
    return true;
  }

  // An array of objects or nulls, each object read by `element`.
  template <typename Dto>
  bool list(Token t, std::optional<std::vector<std::optional<Dto>>>& out,
            bool (ShapeReader::*element)(Dto&)) {
    // A null list is absent and is refused later by convert, while an empty array gives an empty
    // vector and is accepted.
    if (t == Token::Null) {
      out.reset();
      return true;
    }
    if (t != Token::BeginArray) return wrongShape();
    std::vector<std::optional<Dto>> items;
    for (std::size_t index = 0;; ++index) {
      Token item = reader_.next();
      if (item == Token::EndArray) break;
      // The index goes on the path before the element is judged, so a wrong element such as a
      // number is named too. The early returns leave it there, which does no harm because a
      // failure ends the whole read.
      path_.push_back({nullptr, index});
      if (item == Token::Null) {
        items.emplace_back();
      } else if (item == Token::BeginObject) {
        Dto dto;
        if (!(this->*element)(dto)) return false;
        items.emplace_back(std::move(dto));
      } else {
        return item == Token::Error ? syntax() : wrongShape();
      }
      path_.pop_back();
    }
    out = std::move(items);
    return true;
  }

  bool counts(Token t, std::optional<CountsDto>& out) {
    if (t == Token::Null) {
      out.reset();
      return true;
    }
    if (t != Token::BeginObject) return wrongShape();
    CountsDto dto;
    bool ok = members([&](std::string_view name, Token value) {
      if (name == "working") return field("working", [&] { return integer(value, dto.Working); });
      if (name == "teams") return field("teams", [&] { return integer(value, dto.Teams); });
      if (name == "finishedToday")
        return field("finishedToday", [&] { return integer(value, dto.FinishedToday); });
      return reader_.skip(value) || syntax();
    });
    // The counts are stored only after the whole object was read. A repeated counts member
    // therefore replaces the earlier one instead of merging with it.
    if (ok) out = dto;
    return ok;
  }

  bool team(TeamDto& dto) {
    return members([&](std::string_view name, Token value) {
      if (name == "id") return field("id", [&] { return text(value, dto.Id); });
      if (name == "name") return field("name", [&] { return text(value, dto.Name); });
      if (name == "alias") return field("alias", [&] { return text(value, dto.Alias); });
      if (name == "ordinal") return field("ordinal", [&] { return ordinal(value, dto.Ordinal); });
      if (name == "generic") return field("generic", [&] { return text(value, dto.Generic); });
      if (name == "state") return field("state", [&] { return text(value, dto.State); });
      if (name == "agents") return field("agents", [&] { return integer(value, dto.Agents); });
      if (name == "arrivedAt")
        return field("arrivedAt", [&] { return integer(value, dto.ArrivedAt); });
      if (name == "members")
        return field("members", [&] { return list(value, dto.Members, &ShapeReader::member); });
      // Seed never fails the frame: a negative, fractional, oversized or non-numeric value leaves
      // it absent. Clearing it first makes a repeated member follow its last value.
      if (name == "seed") {
        dto.Seed.reset();
        std::uint64_t seed = 0;
        if (value == Token::Number && reader_.raw().front() != '-' &&
            integerOf(reader_.raw(), reader_.integral(), seed)) {
          dto.Seed = seed;
        }
        return reader_.skip(value) || syntax();
      }
      return reader_.skip(value) || syntax();
    });
  }

  bool member(MemberDto& dto) {
    return members([&](std::string_view name, Token value) {
      if (name == "id") return field("id", [&] { return text(value, dto.Id); });
      if (name == "client") return field("client", [&] { return text(value, dto.Client); });
      if (name == "state") return field("state", [&] { return text(value, dto.State); });
      if (name == "since") return field("since", [&] { return integer(value, dto.Since); });
      if (name == "approximate")
        return field("approximate", [&] { return flag(value, dto.Approximate); });
      if (name == "title") return field("title", [&] { return text(value, dto.Title); });
      if (name == "activity") {
        dto.Activity.reset();
        std::string word;
        if (value == Token::String && decodeString(reader_.raw(), reader_.escaped(), word)) {
          // An unknown word also yields no activity, so a new kind of activity costs only that
          // detail and not the frame.
          dto.Activity = FrameParser::ActivityOf(word);
        }
        return reader_.skip(value) || syntax();
      }
      if (name == "helpers") return helpers(value, dto.Helpers);
      return reader_.skip(value) || syntax();
    });
  }

  // At most `kMaxHelpers` helpers; an element that is not a complete, new,
  // readable helper is passed over without failing the frame.
  bool helpers(Token t, std::optional<std::vector<Helper>>& out) {
    // Cleared first, so a later helpers member that is not an array removes the earlier list. No
    // path is kept here, because only a syntax error can fail this method.
    out.reset();
    if (t != Token::BeginArray) return reader_.skip(t) || syntax();
    std::vector<Helper> collected;
    while (true) {
      Token item = reader_.next();
      if (item == Token::EndArray) break;
      if (item == Token::Error) return syntax();
      // The limit counts accepted helpers, not elements. Elements past it are still read and
      // skipped, so the reader ends up behind the closing bracket.
      if (item != Token::BeginObject || collected.size() >= FrameParser::kMaxHelpers) {
        if (!reader_.skip(item)) return syntax();
        continue;
      }
      std::optional<std::string> id, state;
      std::optional<std::int64_t> since;
      bool ok = members([&](std::string_view name, Token value) {
        if (name == "id" || name == "state") {
          std::optional<std::string>& slot = name == "id" ? id : state;
          slot.reset();
          std::string decoded;
          if (value == Token::String && decodeString(reader_.raw(), reader_.escaped(), decoded)) {
            slot = std::move(decoded);
          }
        } else if (name == "since") {
          since.reset();
          std::int64_t v = 0;
          if (value == Token::Number && integerOf(reader_.raw(), reader_.integral(), v)) since = v;
        }
        return reader_.skip(value) || syntax();
      });
      if (!ok) return false;
      if (!id || !state || id->empty()) continue;
      std::optional<MemberState> helperState = tryMemberState(*state);
      if (!helperState) continue;
      bool repeated = false;
      // Of helpers that share an id the first one stays. The linear search is cheap because
      // collected never grows past kMaxHelpers.
      for (const Helper& h : collected) repeated = repeated || h.Id == *id;
      if (repeated) continue;
      collected.push_back(Helper{std::move(*id), *helperState, since});
    }
    // A list with nothing usable in it is the same as no list.
    if (!collected.empty()) out = std::move(collected);
    return true;
  }

  PullReader reader_;
  std::vector<Segment> path_;
  std::string failPath_;
  bool syntax_ = false;
};

std::string teamReason(std::size_t i, const char* what) {
  return "team " + std::to_string(i) + " " + what;
}
std::string memberReason(std::size_t i, std::size_t j, const char* what) {
  return "team " + std::to_string(i) + " member " + std::to_string(j) + " " + what;
}

// Checks the shapes in a fixed order and builds the records; the first
// failure is the reason.
std::variant<Frame, std::string> convert(FrameDto& dto) {
  // The order of these checks decides which reason is given when several things are wrong, so
  // moving one changes the reported text. Parts of dto are moved out on the way, and it must not
  // be used again afterwards.
  if (!dto.Seq) return std::string("frame has no seq");
  if (!dto.At) return std::string("frame has no at");
  if (!dto.Teams) return std::string("frame has no teams");
  if (!dto.Counts || !dto.Counts->Working || !dto.Counts->Teams || !dto.Counts->FinishedToday) {
    return std::string("frame has no complete counts");
  }
  std::vector<Team> teams;
  teams.reserve(dto.Teams->size());
  // The set holds views into the id strings of dto, which must stay unmoved and unchanged while
  // teams are being checked.
  std::unordered_set<std::string_view> teamIds;
  teamIds.reserve(dto.Teams->size());
  for (std::size_t i = 0; i < dto.Teams->size(); ++i) {
    std::optional<TeamDto>& t = (*dto.Teams)[i];
    if (!t) return teamReason(i, "is null");
    if (!t->Id || t->Id->empty()) return teamReason(i, "has no id");
    if (!teamIds.insert(*t->Id).second) return teamReason(i, "repeats an id");
    if (!t->Name) return teamReason(i, "has no name");
    std::optional<TeamState> state = tryTeamState(t->State);
    if (!state) return teamReason(i, "has an unknown state");
    // Zero agents is accepted; a missing and a negative count share one reason.
    if (!t->Agents || *t->Agents < 0) return teamReason(i, "has no agents count");
    if (!t->ArrivedAt) return teamReason(i, "has no arrivedAt");
    if (!t->Members) return teamReason(i, "has no members");
    std::vector<Member> members;
    members.reserve(t->Members->size());
    // Teams have a few members: compare ids directly, index only large teams.
    std::unordered_set<std::string_view> memberIds;
    for (std::size_t j = 0; j < t->Members->size(); ++j) {
      std::optional<MemberDto>& m = (*t->Members)[j];
      if (!m) return memberReason(i, j, "is null");
      if (!m->Id || m->Id->empty()) return memberReason(i, j, "has no id");
      bool repeated = false;
      // The first 16 members need at most 120 comparisons in all. Earlier members certainly have
      // an Id here, since one without it would have ended the conversion.
      if (j < 16) {
        for (std::size_t k = 0; k < j && !repeated; ++k) repeated = *(*t->Members)[k]->Id == *m->Id;
      } else {
        // At the 17th member the set takes in the 16 ids checked so far, and from then on each
        // insert is also the test for a repeat.
        if (j == 16) {
          for (std::size_t k = 0; k < j; ++k) memberIds.insert(*(*t->Members)[k]->Id);
        }
        repeated = !memberIds.insert(*m->Id).second;
      }
      if (repeated) return memberReason(i, j, "repeats an id");
      if (!m->Client || m->Client->empty()) return memberReason(i, j, "has no client");
      std::optional<MemberState> memberState = m->State ? tryMemberState(*m->State) : std::nullopt;
      if (!memberState) return memberReason(i, j, "has an unknown state");
      Member member;
      // Copied rather than moved, because later members are compared with the id in dto, directly
      // or through the views in memberIds.
      member.Id = *m->Id;
      member.Client = std::move(*m->Client);
      member.State = *memberState;
      member.Since = m->Since;
      member.Approximate = m->Approximate.value_or(false);
      member.Title = std::move(m->Title);
      // Activity and helpers are kept only for a working member; for a finished or leaving one
      // they are dropped without a failure.
      if (member.State == MemberState::Working) {
        member.Activity = m->Activity;
        if (m->Helpers) member.Helpers = std::move(*m->Helpers);
      }
      members.push_back(std::move(member));
    }
    Team team;
    // Copied for the same reason as a member's id: teamIds still looks at the string in dto.
    team.Id = *t->Id;
    team.Name = std::move(*t->Name);
    team.Alias = std::move(t->Alias);
    team.Ordinal = t->Ordinal;
    team.Generic = std::move(t->Generic);
    team.State = *state;
    team.Agents = *t->Agents;
    team.ArrivedAt = *t->ArrivedAt;
    team.Members = makeMemberList(std::move(members));
    team.Seed = t->Seed;
    teams.push_back(std::move(team));
  }
  Frame frame;
  frame.Seq = *dto.Seq;
  frame.At = *dto.At;
  frame.Teams = makeTeamList(std::move(teams));
  // The values are matched by position, so their order must follow the declaration of Counts.
  frame.Counts = Counts{*dto.Counts->Working, *dto.Counts->Teams, *dto.Counts->FinishedToday};
  return frame;
}

}  // namespace

// The enumerator's number is the index, so the table must keep the order of LineKind and gain an
// entry with each new kind. A value outside 0 to 4 would read past the array.
std::string_view toString(LineKind value) {
  static const char* const names[] = {"Frame", "Blank", "Ignored", "Mismatch", "Invalid"};
  return names[static_cast<int>(value)];
}

// The match is exact and case-sensitive. A missing word and an unknown one both give no activity.
std::optional<MemberActivity> FrameParser::ActivityOf(std::optional<std::string_view> word) {
  if (!word) return std::nullopt;
  static const std::pair<std::string_view, MemberActivity> words[] = {
      {"thinking", MemberActivity::Thinking}, {"reading", MemberActivity::Reading},
      {"editing", MemberActivity::Editing},   {"command", MemberActivity::Command},
      {"search", MemberActivity::Search},     {"fetch", MemberActivity::Fetch}};
  for (const auto& [text, activity] : words) {
    if (*word == text) return activity;
  }
  return std::nullopt;
}

ParsedLine FrameParser::Parse(std::string_view line) {
  // Measured on the line as received, before anything is removed and before any parsing, so the
  // limit also bounds the work done on one line.
  if (line.size() > kMaxLineBytes) {
    return invalid("line longer than " + std::to_string(kMaxLineBytes) + " bytes");
  }
  // The byte order mark goes before trimming because trim does not treat it as whitespace and
  // would stop at it. Only one at the very start of the line is removed.
  if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  std::string_view text = trim(line);
  if (text.empty()) return ParsedLine{};

  // Pre-read: only "v" and "type" are looked at.
  PullReader reader(text, kMaxDepth);
  Token t = reader.next();
  if (t == Token::Error) return invalidJsonAt(reader.errorAt());
  if (t != Token::BeginObject) return invalid("not a JSON object");
  std::optional<std::int64_t> v;
  std::optional<std::string> type;
  NameText names;
  while (true) {
    t = reader.next();
    if (t == Token::Error) return invalidJsonAt(reader.errorAt());
    if (t == Token::EndObject) break;
    if (t != Token::Name) return invalid("unexpected token");
    // Both comparisons are made before the value is read, so nothing depends on the name once the
    // reader has moved on.
    std::string_view name = names.of(reader);
    bool isV = name == "v";
    bool isType = name == "type";
    Token value = reader.next();
    if (value == Token::Error) return invalidJsonAt(reader.errorAt());
    if (isV) {
      std::int64_t number = 0;
      // A null or fractional v makes the line invalid at once. If v appears twice, each must be an
      // integer and the last one counts.
      if (value != Token::Number || !integerOf(reader.raw(), reader.integral(), number)) {
        return invalid("v is not an integer");
      }
      v = number;
    } else if (isType) {
      if (value != Token::String) return invalid("type is not a string");
      std::string decoded;
      if (!decodeString(reader.raw(), reader.escaped(), decoded))
        return invalid("type is not readable text");
      type = std::move(decoded);
    } else if (!reader.skip(value)) {
      return invalidJsonAt(reader.errorAt());
    }
  }
  // The loop stops right behind the closing brace, and trim has removed whitespace at the end, so
  // any remaining byte is extra data. {"v":1} x is refused here.
  if (reader.position() != text.size()) return invalid("trailing data after the object");

  if (!v) return invalid("no v");
  // The protocol is compared before type is required, so a line of another protocol is reported as
  // a mismatch even when it has no type or its other members differ.
  if (*v != kProtocol) {
    ParsedLine mismatch;
    mismatch.Kind = LineKind::Mismatch;
    mismatch.Protocol = *v;
    return mismatch;
  }
  if (!type) return invalid("no type");
  // Other types are ignored, not refused, but only after the whole object has passed the syntax
  // check.
  if (*type != "frame") {
    ParsedLine ignored;
    ignored.Kind = LineKind::Ignored;
    ignored.Protocol = kProtocol;
    return ignored;
  }

  FrameDto dto;
  // Reads the same text again with the same depth limit as the first pass. Syntax errors have thus
  // already been reported with their byte, and what can still fail here is the shape of a value.
  if (std::optional<std::string> reason = ShapeReader(text).read(dto))
    return invalid(std::move(*reason));
  auto converted = convert(dto);
  // convert returns either the frame or a reason, so holding a string means failure.
  if (auto* reason = std::get_if<std::string>(&converted)) return invalid(std::move(*reason));
  ParsedLine parsed;
  parsed.Kind = LineKind::Frame;
  parsed.Frame = std::move(std::get<Frame>(converted));
  parsed.Protocol = kProtocol;
  return parsed;
}

}  // namespace oskel::common
