/*
 * Decides which pack a character wears, which states it may show, and how typed words map to
 * states and preview modes. DressFor settles the pack and whether it is the worn one; Allowed and
 * Guard limit the states, and the two parsers trim and lowercase their text before matching whole
 * words.
 */
#include "rig/cast_rules.h"

#include <utility>

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::rig {

std::string Dress::Text() const {
  return PackId + " (" + (Own ? "worn" : "trying on: rest and cheer only") + ")";
}

std::string PreviewMode::Text() const {
  // Stills takes precedence, so Motion does not appear in the text when it is set.
  if (Stills) return "idle stills (drawn once, kept as pictures)";
  return std::string("live characters (") + ToString(Motion) + ")";
}

Dress CastRules::DressFor(const common::OskelSettings& settings) {
  // Trying on the pack already worn counts as wearing it, so Own stays true and the text says
  // "worn".
  if (settings.tryOn && !settings.tryOn->empty() && *settings.tryOn != settings.pack)
    return {*settings.tryOn, false};
  return {settings.pack, true};
}

bool CastRules::Allowed(CharacterState state, bool allowAll) {
  return allowAll || state == CharacterState::Idle || state == CharacterState::Done;
}

CharacterState CastRules::Guard(CharacterState state, bool allowAll) {
  // Idle is itself allowed, so guarding a state a second time changes nothing.
  return Allowed(state, allowAll) ? state : CharacterState::Idle;
}

std::optional<CharacterState> CastRules::ParseState(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  using S = CharacterState;
  static const std::pair<const char*, S> words[] = {
      {"idle", S::Idle},      {"rest", S::Idle},     {"resting", S::Idle}, {"think", S::Think},
      {"thinking", S::Think}, {"working", S::Think}, {"read", S::Read},    {"reading", S::Read},
      {"edit", S::Edit},      {"editing", S::Edit},  {"run", S::Run},      {"running", S::Run},
      {"help", S::Help},      {"done", S::Done},     {"cheer", S::Done},   {"finished", S::Done},
      {"dizzy", S::Dizzy},    {"sleep", S::Asleep},  {"asleep", S::Asleep}};
  // Matching is on the whole word: " Cheer\n" becomes "cheer" and gives Done, while "cheers"
  // matches nothing and gives no state.
  std::string word = base::asciiLowercased(base::trimWhitespaceAndNewlines(*text));
  for (const auto& [w, s] : words)
    if (word == w) return s;
  return std::nullopt;
}

PreviewMode CastRules::PreviewModeFor(const std::optional<std::string>& text) {
  std::string word;
  // Absent text leaves word empty, which matches neither test below and ends in the default mode,
  // as an unknown word does.
  if (text) word = base::asciiLowercased(base::trimWhitespaceAndNewlines(*text));
  if (word == "accents" || word == "resting") return {false, MotionLevel::Accents};
  // "still" means live characters at motion level Still, not the drawn-once pictures of Stills.
  if (word == "still" || word == "live") return {false, MotionLevel::Still};
  return {};
}

}  // namespace oskel::rig
