#include "base/json_stream.h"

#include <map>
#include <optional>
#include <utility>

namespace oskel::base {
namespace {

// Turns the parser's events into the reader's calls. Three modes, one at a
// time: walking the containers the reader walks by members, passing over a
// value (counting only its nesting), and building a value taken whole.
class StreamHandler {
 public:
  StreamHandler(std::string_view text, const JsonStreamLimits& limits, JsonStreamReader& reader)
      : text_(text), limits_(limits), reader_(reader) {}

  bool null() { return scalar(Json::value_t::null, nullptr); }
  bool boolean(bool v) { return scalar(Json::value_t::boolean, v); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json::value_t::number_integer, v); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return scalar(Json::value_t::number_unsigned, v);
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    return scalar(Json::value_t::number_float, v);
  }
  bool string(Json::string_t& v) { return scalar(Json::value_t::string, std::move(v)); }
  bool binary(Json::binary_t&) { return true; }  // never in a JSON text
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (skipping_ > 0) return true;
    if (!building_.empty()) return buildKey(std::move(name));
    path_.emplace_back(std::move(name));
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& e) {
    // The library is given the text as it is, so the characters it counts
    // are the text's bytes.
    failure_ = placeMalformedJson(e.what(), text_, position > 0 ? position - 1 : 0);
    return false;
  }

  std::optional<Error> failure() const { return failure_; }

 private:
  struct Walked {
    bool array;
    std::size_t next = 0;
  };
  struct Built {
    Json* value;
    // An object's keys and their places: an object of many keys finds a
    // repeated one without a walk through its list.
    std::map<std::string, std::size_t, std::less<>> places;
    Json* member = nullptr;
  };

  // The path of the value that begins now: an array element gets its index
  // (an object member already has its key from `key`).
  void enter() {
    if (!walked_.empty() && walked_.back().array) path_.emplace_back(walked_.back().next++);
  }
  // The value just ended: its own step leaves the path.
  void leave() {
    if (!path_.empty()) path_.pop_back();
  }

  template <class Value>
  bool scalar(Json::value_t kind, Value&& v) {
    if (skipping_ > 0) return true;
    if (!building_.empty())
      return keep(kValueBytes + heap(v)) && place(Json(std::forward<Value>(v)));
    enter();
    if (reader_.begin(path_, kind) != JsonStreamReader::Take::skip)
      reader_.value(path_, Json(std::forward<Value>(v)));
    leave();
    return true;
  }

  bool open(Json::value_t kind) {
    if (++depth_ > limits_.maxDepth) {
      failure_ = Error{"JSON nesting deeper than " + std::to_string(limits_.maxDepth)};
      return false;
    }
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (!building_.empty()) return keep(kContainerBytes) && build(kind);
    enter();
    switch (reader_.begin(path_, kind)) {
      case JsonStreamReader::Take::skip:
        skipping_ = 1;
        return true;
      case JsonStreamReader::Take::members:
        walked_.push_back(Walked{kind == Json::value_t::array});
        return true;
      case JsonStreamReader::Take::whole:
        kept_ = 0;
        return keep(kContainerBytes) && build(kind);
    }
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_ > 0) {
      if (--skipping_ == 0) leave();
      return true;
    }
    if (!building_.empty()) {
      building_.pop_back();
      if (!building_.empty()) return true;
      reader_.value(path_, std::move(whole_));
      whole_ = Json();
      leave();
      return true;
    }
    walked_.pop_back();
    reader_.end(path_);
    leave();
    return true;
  }

  bool build(Json::value_t kind) {
    Json* at = place(Json(kind));
    building_.push_back(Built{at, {}, nullptr});
    return at != nullptr;
  }

  bool buildKey(std::string name) {
    Built& open = building_.back();
    auto& members = static_cast<Json::object_t::Container&>(open.value->get_ref<Json::object_t&>());
    auto found = open.places.find(name);
    if (found == open.places.end()) {
      if (!keep(kMemberBytes + kPlaceBytes + 2 * heap(name))) return false;
      found = open.places.emplace(name, members.size()).first;
      members.emplace_back(std::move(name), nullptr);
    }
    open.member = &members[found->second].second;
    return true;
  }

  // Where a value of the one being built goes: its root, the member just
  // named, or the end of the open array. The open container is the only one
  // that grows while its member is built, so a pointer into it stays good.
  Json* place(Json&& v) {
    if (building_.empty()) {
      whole_ = std::move(v);
      return &whole_;
    }
    Json* open = building_.back().value;
    if (open->is_array()) {
      auto& items = open->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *building_.back().member = std::move(v);
    return building_.back().member;
  }

  // What a value takes in its container, a member beside it, a container of
  // its own and a place in an object's index of keys; a string longer than
  // the library keeps in place takes its bytes as well.
  static constexpr std::size_t kValueBytes = 2 * sizeof(Json);
  static constexpr std::size_t kMemberBytes = 2 * sizeof(Json::object_t::value_type);
  static constexpr std::size_t kContainerBytes = sizeof(Json::array_t) + 32;
  static constexpr std::size_t kPlaceBytes = 64;
  template <class Value>
  static std::size_t heap(const Value& v) {
    if constexpr (std::is_same_v<std::decay_t<Value>, std::string>) {
      return v.capacity() > 15 ? v.capacity() + 1 : 0;
    } else {
      return 0;
    }
  }
  bool keep(std::size_t bytes) {
    kept_ += bytes;
    if (kept_ <= limits_.maxWhole) return true;
    failure_ =
        Error{"a JSON value would keep more than " + std::to_string(limits_.maxWhole) + " bytes"};
    return false;
  }

  std::string_view text_;
  const JsonStreamLimits& limits_;
  JsonStreamReader& reader_;
  JsonPath path_;
  std::vector<Walked> walked_;
  std::vector<Built> building_;
  Json whole_;
  std::size_t kept_ = 0;
  int depth_ = 0;
  int skipping_ = 0;  // the nesting of the value passed over, while one is
  std::optional<Error> failure_;
};

}  // namespace

Status readJsonStream(std::string_view text, const JsonStreamLimits& limits,
                      JsonStreamReader& reader) {
  if (text.size() > limits.maxBytes) {
    return Error{"JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                 std::to_string(limits.maxBytes)};
  }
  // The parser takes a NUL for the end of its text and would accept what
  // came before; JSON has no place for one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return Error{"malformed JSON: NUL byte at offset " + std::to_string(nul)};
  StreamHandler handler(text, limits, reader);
  try {
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &handler)) {
      if (auto failure = handler.failure()) return *failure;
      return Error{"malformed JSON"};
    }
  } catch (const JsonDecodeError& e) {
    return Error{e.what()};
  } catch (const Json::exception& e) {
    return Error{std::string("malformed JSON: ") + e.what()};
  }
  return okStatus();
}

}  // namespace oskel::base
