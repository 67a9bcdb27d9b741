#pragma once
// Two small values the Claude token source uses while it reads transcripts.
//
// `ClaudeJSONObject` is a read-only view of one decoded JSON object (a
// transcript line parsed by simdjson); a view without an object behaves like
// an empty one. It does not own the document it views.
//
// `ClaudeUnplacedReference` names the bucket of usage events that carry no
// request key (session, day, model) by three 32-bit symbols of the
// process-wide symbol table, so large tables of them compare integers.

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine {

class ClaudeJSONObject {
 public:
  using Value = simdjson::dom::element;

  ClaudeJSONObject() = default;
  // Views `value` when it is an object; otherwise an empty view.
  explicit ClaudeJSONObject(Value value);

  // The value under `key` (the first, should a key repeat); absent when
  // missing or without an object.
  std::optional<Value> operator[](std::string_view key) const;
  // The nested object under `key`; absent when missing or not an object.
  std::optional<ClaudeJSONObject> dictionary(std::string_view key) const;
  // What `operator[]` gives for each of `keys`, in one pass over the
  // object instead of one per key.
  template <std::size_t N>
  std::array<std::optional<Value>, N> values(const std::array<std::string_view, N>& keys) const {
    std::array<std::optional<Value>, N> out;
    if (!object_) return out;
    for (const auto field : *object_) {
      for (std::size_t i = 0; i < N; ++i) {
        if (field.key != keys[i]) continue;
        if (!out[i]) out[i] = field.value;
        break;
      }
    }
    return out;
  }

  bool hasObject() const { return object_.has_value(); }

 private:
  std::optional<simdjson::dom::object> object_;
};

struct ClaudeUnkeyedBucketKey {
  std::string sessionID;
  std::string dayKey;
  std::optional<std::string> model;
  bool operator==(const ClaudeUnkeyedBucketKey&) const = default;
  auto operator<=>(const ClaudeUnkeyedBucketKey&) const = default;
};

struct ClaudeUnplacedReference {
  std::uint32_t session = 0;
  std::uint32_t day = 0;
  std::uint32_t model = 0;  // 0 when the key has no model

  ClaudeUnplacedReference() = default;
  explicit ClaudeUnplacedReference(const ClaudeUnkeyedBucketKey& key);

  // The key back; a symbol the table never issued reads as the empty text.
  ClaudeUnkeyedBucketKey key() const;

  bool operator==(const ClaudeUnplacedReference&) const = default;
};

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::ClaudeUnkeyedBucketKey> {
  std::size_t operator()(const oskel::engine::ClaudeUnkeyedBucketKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.sessionID);
    h = h * 31 + std::hash<std::string>{}(k.dayKey);
    return h * 31 + std::hash<std::optional<std::string>>{}(k.model);
  }
};

template <>
struct std::hash<oskel::engine::ClaudeUnplacedReference> {
  std::size_t operator()(const oskel::engine::ClaudeUnplacedReference& r) const noexcept {
    std::uint64_t h = (std::uint64_t{r.session} << 32) | r.day;
    h ^= std::uint64_t{r.model} * 0x9E3779B97F4A7C15ULL;
    return std::hash<std::uint64_t>{}(h);
  }
};
