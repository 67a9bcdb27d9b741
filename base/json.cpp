#include "base/json.h"

#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace oskel::base {

namespace {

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
    inString_ = c == '"';
    return inString_;
  }

 private:
  bool inString_ = false;
  bool escaped_ = false;
};

}  // namespace

int jsonNestingDepth(std::string_view text, int stopAbove) {
  int depth = 0;
  int deepest = 0;
  StringScanner strings;
  for (char c : text) {
    if (strings.consume(c)) continue;
    switch (c) {
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > stopAbove) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

namespace {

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

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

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
  explicit DomBuilder(const std::function<void(std::size_t)>& keep) : keep_(keep) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) {
    Keep(kValueBytes + Heap(value));
    return put(std::move(value));
  }
  bool binary(Json::binary_t& value) {
    Keep(kValueBytes + value.size());
    return put(Json::binary(std::move(value)));
  }
  bool start_object(std::size_t) {
    Keep(kContainerBytes);
    return open(Json::value_t::object);
  }
  bool start_array(std::size_t) {
    Keep(kContainerBytes);
    return open(Json::value_t::array);
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    Keep(kMemberBytes + Heap(name));
    Open& open = stack_.back();
    // The object's list itself: its own members search it by key.
    auto& members = static_cast<Json::object_t::Container&>(open.value->get_ref<Json::object_t&>());
    if (!open.index && members.size() >= kIndexedFrom) {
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
    if (!at) {
      at = members.size();
      members.emplace_back(std::move(name), nullptr);
      if (open.index) open.index->insert(*at);
    }
    member_ = &members[*at].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    failure_ = e.what();
    return false;
  }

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
                  !std::is_same_v<std::decay_t<Value>, Json>)
      Keep(kValueBytes);
    place(std::forward<Value>(value));
    return true;
  }

  // What a value takes in its array (a slot, and the room the array grows
  // into), what an object's member takes beside it (the key's string and
  // the member's slot), and what a container allocates of its own; a string
  // longer than the library keeps in place takes its bytes as well.
  static constexpr std::size_t kValueBytes = 2 * sizeof(Json);
  static constexpr std::size_t kMemberBytes = 2 * sizeof(Json::object_t::value_type);
  static constexpr std::size_t kContainerBytes = sizeof(Json::array_t) + 32;
  static std::size_t Heap(const std::string& text) {
    return text.size() > 15 ? text.size() + 1 : 0;
  }
  void Keep(std::size_t bytes) {
    if (keep_) keep_(bytes);
  }
  const std::function<void(std::size_t)>& keep_;
  bool open(Json::value_t kind) {
    stack_.push_back(Open{place(kind), nullptr});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Open> stack_;
  Json* member_ = nullptr;
  std::string failure_;
};

}  // namespace

Expected<Json> parseJson(std::string_view text, const JsonLimits& limits) {
  return parseJson(text, limits, nullptr);
}

Expected<Json> parseJson(std::string_view text, const JsonLimits& limits,
                         const std::function<void(std::size_t)>& keep) {
  if (text.size() > limits.maxBytes) {
    return Error{"JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                 std::to_string(limits.maxBytes)};
  }
  if (jsonNestingDepth(text, limits.maxDepth) > limits.maxDepth) {
    return Error{"JSON nesting deeper than " + std::to_string(limits.maxDepth)};
  }
  // The parser takes a NUL byte for the end of the text and would accept
  // whatever came before it; JSON has no place for a raw NUL, in a string or
  // outside one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Error{"malformed JSON: NUL byte at offset " + std::to_string(nul)};
  }
  try {
    DomBuilder builder(keep);
    if (!Json::sax_parse(text.begin(), text.end(), &builder))
      return Error{"malformed JSON: " + builder.failure()};
    return builder.take();
  } catch (const Json::exception& e) {
    return Error{std::string("malformed JSON: ") + e.what()};
  }
}

const char* jsonTypeName(const Json& value) {
  return value.type_name();
}

}  // namespace oskel::base
