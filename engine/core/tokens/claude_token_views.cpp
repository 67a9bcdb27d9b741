/*
 * Looks up members of a parsed JSON object in place, and turns bucket keys into table symbols and
 * back. A failed lookup gives an absent value, not an error.
 */
#include "engine/core/tokens/claude_token_views.h"

#include "engine/core/tokens/token_symbols.h"

namespace oskel::engine {
ClaudeJSONObject::ClaudeJSONObject(Value value) {
  simdjson::dom::object object;
  if (value.get(object) == simdjson::SUCCESS) object_ = object;
}

std::optional<ClaudeJSONObject::Value> ClaudeJSONObject::operator[](std::string_view key) const {
  if (!object_) return std::nullopt;
  Value value;
  // A member holding JSON null is still found here; dictionary() is what rejects it.
  if (object_->at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::optional<ClaudeJSONObject> ClaudeJSONObject::dictionary(std::string_view key) const {
  const auto value = (*this)[key];
  if (!value || !value->is_object()) return std::nullopt;
  return ClaudeJSONObject(*value);
}

ClaudeUnplacedReference::ClaudeUnplacedReference(const ClaudeUnkeyedBucketKey& key)
    : session(TokenSymbols::identifiers().intern(key.sessionID)),
      day(TokenSymbols::identifiers().intern(key.dayKey)),
      model(key.model ? TokenSymbols::identifiers().intern(*key.model) : 0) {}

ClaudeUnkeyedBucketKey ClaudeUnplacedReference::key() const {
  // Each text takes its own short hold of the table's lock.
  auto& table = TokenSymbols::identifiers();
  ClaudeUnkeyedBucketKey out;
  out.sessionID = table.text(session);
  out.dayKey = table.text(day);
  // Symbol 0 marks a missing model, so it must not be looked up: it would come back as a present
  // text.
  if (model != 0) out.model = table.text(model);
  return out;
}

}  // namespace oskel::engine
