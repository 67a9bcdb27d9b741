#include "base/json.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace oskel::base {

namespace {

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Follows whether a JSON text is inside a string, one character at a time.
class StringScanner {
 public:
  // True when `c` belongs to a string, its quotation marks included.
  bool consume(char c) {
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      return true;
    }
    if (c != '"') return false;
    inString_ = true;
    return true;
  }
  bool inString() const { return inString_; }

 private:
  bool inString_ = false;
  bool escaped_ = false;
};

// Finds where comments end. Once a "/*" is known to have no "*/" after it,
// no later one has either: remembering that keeps a text full of
// unterminated comments one pass.
class CommentFinder {
 public:
  explicit CommentFinder(std::string_view text) : text_(text) {}

  // Length of the comment that starts at `i`, or 0 when none starts there or
  // it never ends.
  std::size_t length(std::size_t i) {
    if (text_[i] != '/' || i + 1 >= text_.size()) return 0;
    if (text_[i + 1] == '/') {
      std::size_t end = text_.find('\n', i + 2);
      return (end == std::string_view::npos ? text_.size() : end) - i;
    }
    if (text_[i + 1] == '*') {
      if (i + 2 >= unclosedFrom_) return 0;
      std::size_t end = text_.find("*/", i + 2);
      if (end == std::string_view::npos) {
        unclosedFrom_ = i + 2;
        return 0;
      }
      return end + 2 - i;
    }
    return 0;
  }

 private:
  std::string_view text_;
  std::size_t unclosedFrom_ = std::string_view::npos;
};

}  // namespace

std::string withoutCommentsAndTrailingCommas(std::string_view text) {
  std::string out(text);
  // Blanking a comment never makes a new "*/", so what the finder learnt stays true.
  CommentFinder comments(out);
  StringScanner strings;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (strings.consume(c)) continue;
    if (std::size_t n = comments.length(i); n > 0) {
      for (std::size_t k = i; k < i + n; ++k) {
        if (out[k] != '\n' && out[k] != '\r') out[k] = ' ';
      }
      i += n - 1;
    } else if (c == ',') {
      // Comments after the comma have to go first to see what follows it.
      std::size_t j = i + 1;
      while (j < out.size()) {
        if (isJsonSpace(out[j])) {
          ++j;
        } else if (std::size_t m = comments.length(j); m > 0) {
          j += m;
        } else {
          break;
        }
      }
      if (j < out.size() && (out[j] == '}' || out[j] == ']')) out[i] = ' ';
    }
  }
  return out;
}

namespace {

// Builds the value as the library's own parser does (a repeated key keeps
// its first place and takes the last value), except that an object past a
// few keys finds a key through an index of its own. An object keeps its
// keys in a list, so looking each new key up there costs n² for n keys: a
// file of a million keys would never be read.
class DomBuilder {
 public:
  // Without `costs` nothing is told; the document is refused once what it
  // keeps passes `maxKept`.
  DomBuilder(const JsonCosts* costs, int maxDepth, std::size_t maxKept)
      : costs_(costs), maxDepth_(maxDepth), maxKept_(maxKept) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) {
    return Keep(kValueBytes + Heap(value)) && put(std::move(value));
  }
  bool binary(Json::binary_t& value) {
    return Keep(kValueBytes + value.size()) && put(Json::binary(std::move(value)));
  }
  bool start_object(std::size_t) { return Keep(kContainerBytes) && open(Json::value_t::object); }
  bool start_array(std::size_t) { return Keep(kContainerBytes) && open(Json::value_t::array); }
  // Whether the parse stopped for its depth, or for what the document keeps.
  bool tooDeep() const { return tooDeep_; }
  bool tooLarge() const { return tooLarge_; }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (!Keep(kMemberBytes + Heap(name))) return false;
    Open& open = stack_.back();
    // The object's list itself: its own members search it by key.
    auto& members = static_cast<Json::object_t::Container&>(open.value->get_ref<Json::object_t&>());
    if (!open.index && members.size() >= kIndexedFrom) {
      if (!Keep(kIndexEntryBytes * members.size())) return false;
      open.index = std::make_unique<std::set<std::size_t, ByKey>>(ByKey{&members});
      for (std::size_t i = 0; i < members.size(); ++i) open.index->insert(i);
    }
    std::optional<std::size_t> at;
    if (open.index) {
      if (auto found = open.index->find(std::string_view(name)); found != open.index->end())
        at = *found;
    } else {
      for (std::size_t i = 0; i < members.size() && !at; ++i)
        if (members[i].first == name) at = i;
    }
    if (at) {
      if (costs_ && costs_->repeated) costs_->repeated(open.under, name);
    } else {
      at = members.size();
      members.emplace_back(std::move(name), nullptr);
      if (open.index) {
        if (!Keep(kIndexEntryBytes)) return false;
        open.index->insert(*at);
      }
    }
    member_ = &members[*at].second;
    key_ = members[*at].first;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& e) {
    failure_ = e.what();
    position_ = position;
    return false;
  }
  // Where the library found the text malformed, in characters it was given.
  std::size_t position() const { return position_; }

  const std::string& failure() const { return failure_; }
  Json take() { return std::move(root_); }

 private:
  static constexpr std::size_t kIndexedFrom = 16;

  using Members = Json::object_t::Container;
  // Orders the places of an object's list by their keys, so a name is found
  // among them without copying a key. An ordered index, not a hash: keys
  // come from outside, and colliding keys are easy to make for a hash
  // without a secret seed.
  struct ByKey {
    using is_transparent = void;
    const Members* members;
    std::string_view key(std::size_t at) const { return (*members)[at].first; }
    bool operator()(std::size_t a, std::size_t b) const { return key(a) < key(b); }
    bool operator()(std::size_t a, std::string_view b) const { return key(a) < b; }
    bool operator()(std::string_view a, std::size_t b) const { return a < key(b); }
  };
  struct Open {
    Json* value;
    std::unique_ptr<std::set<std::size_t, ByKey>> index;
    // The key the container stands under in its parent object, when it is
    // told of repeated keys.
    std::string under;
  };

  // Where the next value goes: the root, the member just named, or the end
  // of the open array. A pointer into its container stays good while that
  // value is built, because nothing else is added to the container then.
  template <class Value>
  Json* place(Value&& value) {
    if (stack_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json* open = stack_.back().value;
    if (open->is_array()) {
      auto& items = open->get_ref<Json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }
  template <class Value>
  bool put(Value&& value) {
    if constexpr (!std::is_same_v<std::decay_t<Value>, Json::string_t> &&
                  !std::is_same_v<std::decay_t<Value>, Json>) {
      if (!Keep(kValueBytes)) return false;
    }
    place(std::forward<Value>(value));
    return true;
  }

  // What a value takes in its array (a slot, and the room the array grows
  // into), what an object's member takes beside it (the key's string and
  // the member's slot), and what a container allocates of its own; a string
  // longer than the library keeps in place takes its bytes as well.
  // A place in an object's index of its keys.
  static constexpr std::size_t kValueBytes = 2 * sizeof(Json);
  static constexpr std::size_t kMemberBytes = 2 * sizeof(Json::object_t::value_type);
  static constexpr std::size_t kContainerBytes = sizeof(Json::array_t) + 32;
  static constexpr std::size_t kIndexEntryBytes = 48;
  // What a string keeps beside its value: the room it was read into, which
  // it keeps once moved into the document.
  static std::size_t Heap(const std::string& text) {
    return text.capacity() > 15 ? text.capacity() + 1 : 0;
  }
  // Counts what is about to be kept; false refuses the document before it
  // is, so that it never holds much past its bound.
  bool Keep(std::size_t bytes) {
    if (costs_ && costs_->keep) costs_->keep(bytes);
    kept_ += bytes;
    if (kept_ <= maxKept_) return true;
    tooLarge_ = true;
    return false;
  }
  const JsonCosts* costs_;
  int maxDepth_;
  std::size_t maxKept_;
  std::size_t kept_ = 0;
  bool tooDeep_ = false, tooLarge_ = false;
  bool open(Json::value_t kind) {
    if (maxDepth_ > 0 && stack_.size() >= static_cast<std::size_t>(maxDepth_)) {
      tooDeep_ = true;
      return false;
    }
    // Only a container inside an object stands under a key.
    bool member = !stack_.empty() && stack_.back().value->is_object();
    std::string under = costs_ && costs_->repeated && member ? std::string(key_) : std::string();
    stack_.push_back(Open{place(kind), nullptr, std::move(under)});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Open> stack_;
  Json* member_ = nullptr;
  std::string_view key_;  // the member just named
  std::string failure_;
  std::size_t position_ = 0;
};

// The runs of blanks outside strings that a reading passed over: each
// reached the library as the blank before it, so that it counted one
// character for the whole run.
class Folds {
 public:
  // Passes `at` over the blanks that follow one the library was just given,
  // up to `stop`; a run passed over in stretches is one run.
  void pass(const char*& at, const char* stop) {
    const char* from = at;
    while (at != stop && isJsonSpace(*at)) ++at;
    const auto length = static_cast<std::size_t>(at - from);
    if (length == 0) return;
    if (from != lastFrom_ + last_) {
      lastFrom_ = from;
      last_ = 0;
    }
    last_ += length;
    total_ += length;
  }

  // Where in the text that begins at `begin` the library's character
  // `given` (counted from 0) stands; past the last, the text's end. The
  // library reads at most one character past where it stops (the one that
  // ends a number), so only the latest run can lie beyond it.
  std::size_t offsetOf(std::size_t given, const char* begin) const {
    if (last_ == 0) return given;
    const std::size_t before = total_ - last_;
    const auto blank = static_cast<std::size_t>(lastFrom_ - begin) - 1 - before;
    return given + before + (blank < given ? last_ : 0);
  }

 private:
  std::size_t total_ = 0, last_ = 0;
  const char* lastFrom_ = nullptr;
};

// An iterator over the text's characters as the library's input reads them;
// `Reading` says what a step past one does (`step()`).
template <class Reading>
class TextIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  reference operator*() const { return *at_; }
  Reading& operator++() {
    static_cast<Reading&>(*this).step();
    return static_cast<Reading&>(*this);
  }
  Reading operator++(int) {
    Reading was = static_cast<Reading&>(*this);
    ++*this;
    return was;
  }
  bool operator==(const TextIterator& other) const { return at_ == other.at_; }

 protected:
  explicit TextIterator(const char* at) : at_(at) {}
  const char* at_;
};

// The text as a costed parse reads it, one character at a time: a run of
// white space outside strings is read as its first character; each time
// another `lookEvery` bytes have gone by, the reader is asked to look; and
// the library's buffers are told as they grow. The library keeps every
// character it read since its last string or number began (for its error
// messages), and a number's characters once more, each in a buffer that
// doubles as it fills.
class CostedReading {
 public:
  CostedReading(std::string_view text, const JsonCosts& costs)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        costs_(costs),
        every_(std::max<std::size_t>(costs.lookEvery, 1)),
        nextLook_(every_) {}

  class Iterator : public TextIterator<Iterator> {
   public:
    Iterator(const char* at, CostedReading* reading) : TextIterator(at), reading_(reading) {}
    void step() { reading_->Step(at_); }

   private:
    CostedReading* reading_;
  };

  Iterator begin() { return {begin_, this}; }
  Iterator end() { return {end_, this}; }
  const Folds& folds() const { return folds_; }

 private:
  void Step(const char*& at) {
    const char c = *at++;
    if (!Note(c) && isJsonSpace(c)) {
      // The rest of the run is passed over here, looked at all the same.
      while (at != end_ && isJsonSpace(*at)) {
        folds_.pass(at, std::min(end_, begin_ + nextLook_));
        Look(at);
      }
    }
    Look(at);
  }

  void Look(const char* at) {
    if (static_cast<std::size_t>(at - begin_) < nextLook_) return;
    nextLook_ += every_;
    if (costs_.look) costs_.look();
  }

  // Follows what the library keeps of the character it is given; true when
  // the character belongs to a string.
  bool Note(char c) {
    const bool wasInString = strings_.inString();
    const bool inString = strings_.consume(c);
    if (inString && !wasInString) {
      number_ = false;
      run_ = 1;
    } else if (inString) {
      ++run_;
    } else if (number_ && (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' ||
                           c == 'E' || c == '+' || c == '-')) {
      ++run_;
      ++numberLength_;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      number_ = true;
      run_ = numberLength_ = 1;
    } else {
      number_ = false;
      ++run_;
    }
    Told(run_, toldRun_);
    if (number_) Told(numberLength_, toldNumber_);
    return inString;
  }

  // A buffer of `length` characters, in the room it doubled to.
  void Told(std::size_t length, std::size_t& told) {
    if (length <= told) return;
    const std::size_t room = std::bit_ceil(length);
    if (costs_.buffers) costs_.buffers(room - told);
    told = room;
  }

  const char* begin_;
  const char* end_;
  const JsonCosts& costs_;
  std::size_t every_, nextLook_;
  Folds folds_;
  StringScanner strings_;
  bool number_ = false;
  std::size_t run_ = 0, numberLength_ = 0, toldRun_ = 0, toldNumber_ = 0;
};

// The text as a plain parse reads it: each run of white space outside
// strings reaches the library as its first character, and nothing else is
// watched. The state lives in the iterator, which the library advances one
// character at a time; only the runs it passes over are noted outside it.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text)
      : begin_(text.data()), end_(text.data() + text.size()) {}

  class Iterator : public TextIterator<Iterator> {
   public:
    Iterator(const char* at, const char* end, Folds* folds)
        : TextIterator(at), end_(end), folds_(folds) {}
    void step() {
      const char c = *at_++;
      if (!strings_.consume(c) && isJsonSpace(c) && at_ != end_ && isJsonSpace(*at_))
        folds_->pass(at_, end_);
    }

   private:
    const char* end_;
    Folds* folds_;
    StringScanner strings_;
  };

  Iterator begin() { return {begin_, end_, &folds_}; }
  Iterator end() { return {end_, end_, &folds_}; }
  const Folds& folds() const { return folds_; }

 private:
  const char* begin_;
  const char* end_;
  Folds folds_;
};

}  // namespace

namespace {

// The checks every parse makes before the parser sees the text: its size and
// a raw NUL (the parser takes one for the end of the text and would accept
// whatever came before it; JSON has no place for a raw NUL, in a string or
// outside one).
std::optional<Error> refusedUnread(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return Error{"JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                 std::to_string(limits.maxBytes)};
  }
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Error{"malformed JSON: NUL byte at offset " + std::to_string(nul)};
  }
  return std::nullopt;
}

Error deeperThan(int depth) {
  return Error{"JSON nesting deeper than " + std::to_string(depth)};
}

Error keepsMoreThan(std::size_t bound) {
  return Error{"the parsed JSON document would keep more than " + std::to_string(bound) + " bytes"};
}

// Where the number that begins at `at` ends, read as the library reads one:
// a sign, then a lone zero or a run of digits that does not start with one,
// then a fraction and an exponent, each only when digits follow. `at` when
// no number begins there.
std::size_t numberEnd(std::string_view text, std::size_t at) {
  auto digit = [&](std::size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  };
  auto digits = [&](std::size_t i) {
    while (digit(i)) ++i;
    return i;
  };
  std::size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  if (!digit(i)) return at;
  i = text[i] == '0' ? i + 1 : digits(i);
  if (i < text.size() && text[i] == '.' && digit(i + 1)) i = digits(i + 1);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (digit(e)) i = digits(e);
  }
  return i;
}

// Where the token that ends at `last` begins, for the token the library
// names in a message "unexpected <token>". A string begins at the first
// quotation mark before its closing one that no backslash escapes; a number
// where the library's own reading of the run of number characters before it
// begins it (in "01" the "1" stands alone after the number "0"); a literal
// is as long as its word. What the text does not bear out leaves the place
// at `last`.
std::size_t tokenStart(std::string_view text, std::size_t last, std::string_view token) {
  if (last >= text.size()) return last;
  auto digit = [&](std::size_t i) {
    return std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  };
  if (token == "string literal" && text[last] == '"') {
    for (std::size_t i = last; i-- > 0;) {
      if (text[i] != '"') continue;
      std::size_t backslashes = 0;
      while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return i;
    }
    return last;
  }
  if (token == "number literal" && digit(last)) {
    std::size_t i = last;
    while (i > 0) {
      const char c = text[i - 1];
      if (!digit(i - 1) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') break;
      --i;
    }
    // The run may hold numbers side by side ("-0-1", "01.5"), or end a
    // word ("true-1"): the number that reaches `last` is the token.
    while (i <= last) {
      const std::size_t end = numberEnd(text, i);
      if (end > last) return i;
      i = end > i ? end : i + 1;
    }
    return last;
  }
  for (std::string_view word : {"true", "false", "null"}) {
    if (token.substr(0, word.size()) != word || token.substr(word.size()) != " literal") continue;
    const std::size_t start = last + 1 - std::min(last + 1, word.size());
    return text.substr(start, word.size()) == word ? start : last;
  }
  return last;
}

}  // namespace

Error placeMalformedJson(const std::string& failure, std::string_view text, std::size_t offset) {
  std::string message = "malformed JSON: " + failure;
  const std::string where = " at line ";
  const std::size_t at = message.find(where);
  const std::size_t colon = at == std::string::npos ? at : message.find(": ", at);
  if (colon == std::string::npos) return Error{message};
  offset = std::min(text.size(), offset);
  // What follows the first " - " is the library's own word; what it last
  // read, which may hold anything, comes after it.
  const std::string unexpected = " - unexpected ";
  if (const std::size_t named = message.find(" - ", colon);
      named != std::string::npos && message.compare(named, unexpected.size(), unexpected) == 0) {
    const std::size_t from = named + unexpected.size();
    offset = tokenStart(text, offset,
                        std::string_view(message).substr(from, message.find(';', from) - from));
  }
  const std::string_view before = text.substr(0, offset);
  const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  message.replace(at, colon - at,
                  where + std::to_string(line) + ", column " + std::to_string(column));
  return Error{message};
}

namespace {

// The library counts the characters it was given, a run of white space as
// one, up to the one where it stopped (one past the last at the end of the
// text); that character is found in the text itself.
Error malformed(const std::string& failure, std::string_view text, std::size_t read,
                const Folds& folds) {
  return placeMalformedJson(failure, text, folds.offsetOf(read > 0 ? read - 1 : 0, text.data()));
}

// Parses what `reading` gives the library into the document, or tells why not.
template <class Reading>
Expected<Json> build(std::string_view text, Reading& reading, DomBuilder& builder,
                     const JsonLimits& limits) {
  try {
    if (!Json::sax_parse(reading.begin(), reading.end(), &builder)) {
      if (builder.tooDeep()) return deeperThan(limits.maxDepth);
      if (builder.tooLarge()) return keepsMoreThan(keptBoundOf(limits));
      return malformed(builder.failure(), text, builder.position(), reading.folds());
    }
    return builder.take();
  } catch (const Json::exception& e) {
    return Error{std::string("malformed JSON: ") + e.what()};
  }
}

}  // namespace

std::size_t keptBoundOf(const JsonLimits& limits) {
  if (limits.maxKept > 0) return limits.maxKept;
  constexpr std::size_t kPerByte = 32, kLeast = 1 << 20, kMost = 24 << 20;
  if (limits.maxBytes >= kMost / kPerByte) return kMost;
  return std::max(kLeast, limits.maxBytes * kPerByte);
}

Expected<Json> parseJson(std::string_view text, const JsonLimits& limits) {
  if (auto refused = refusedUnread(text, limits)) return *refused;
  DomBuilder builder(nullptr, std::max(limits.maxDepth, 1), keptBoundOf(limits));
  FoldedText reading(text);
  return build(text, reading, builder, limits);
}

Expected<Json> parseJson(std::string_view text, const JsonLimits& limits, const JsonCosts& costs) {
  if (auto refused = refusedUnread(text, limits)) return *refused;
  DomBuilder builder(&costs, std::max(limits.maxDepth, 1), keptBoundOf(limits));
  CostedReading reading(text, costs);
  return build(text, reading, builder, limits);
}

const char* jsonTypeName(const Json& value) {
  return value.type_name();
}

}  // namespace oskel::base
