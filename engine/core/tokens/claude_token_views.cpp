#include "engine/core/tokens/claude_token_views.h"

#include "engine/core/tokens/token_symbols.h"

namespace oskel::engine {
namespace {

// Each text takes its own short hold of the table's lock.
std::uint32_t intern(const std::string& text) {
  auto& table = TokenSymbols::identifiers();
  std::lock_guard guard(table.lock());
  return table.internLocked(text);
}

std::string text(std::uint32_t symbol) {
  // The key's texts are plain strings, so they copy the table's one stored
  // text rather than share it.
  TokenSharedString stored = TokenSymbols::identifiers().resolve(symbol);
  return stored ? *stored : std::string();
}

}  // namespace

ClaudeJSONObject::ClaudeJSONObject(Value value) {
  simdjson::dom::object object;
  if (value.get(object) == simdjson::SUCCESS) object_ = object;
}

std::optional<ClaudeJSONObject::Value> ClaudeJSONObject::operator[](std::string_view key) const {
  if (!object_) return std::nullopt;
  Value value;
  if (object_->at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::optional<ClaudeJSONObject> ClaudeJSONObject::dictionary(std::string_view key) const {
  const auto value = (*this)[key];
  if (!value || !value->is_object()) return std::nullopt;
  return ClaudeJSONObject(*value);
}

ClaudeUnplacedReference::ClaudeUnplacedReference(const ClaudeUnkeyedBucketKey& key)
    : session(intern(key.sessionID)), day(intern(key.dayKey)), model(key.model ? intern(*key.model) : 0) {}

ClaudeUnkeyedBucketKey ClaudeUnplacedReference::key() const {
  ClaudeUnkeyedBucketKey out;
  out.sessionID = text(session);
  out.dayKey = text(day);
  if (model != 0) out.model = text(model);
  return out;
}

}  // namespace oskel::engine
