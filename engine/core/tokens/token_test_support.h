/*
 * Builds ready-made values for tests, so that a test spells out only what it is about: an instant
 * from UTC calendar fields, an evidence item with fixed token counts, and a variant of an item
 * that carries an interval.
 */
#pragma once
// Small makers of evidence and instants for the token builders' tests.

#include <optional>
#include <string>

#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_interval_builder.h"

namespace oskel::engine::testing {

inline Instant utcTime(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  // The result is dereferenced unchecked, so the fields must name a time the calendar can give.
  return *TokenCalendar::utc().instant(y, m, d, h, mi, s);
}

inline UsageIntervalEvidence evidenceItem(std::string sessionID, std::optional<Instant> at,
                                          std::optional<std::string> day = std::nullopt,
                                          AgentKind kind = AgentKind::claude) {
  UsageIntervalEvidence e;
  e.bucket.key.session = TokenSessionKey{kind, "/root", std::move(sessionID)};
  e.bucket.key.day = std::move(day);
  e.bucket.key.model = TokenModelKey{"anthropic", "opus"};
  e.bucket.tokens.input = 10;
  e.bucket.tokens.output = 5;
  e.bucket.recordCount = 1;
  e.bucket.isComplete = true;
  e.bucket.inputSemantics = TokenInputSemantics::excludesCache;
  e.at = at;
  // The basis is set only together with an instant; an item without one has neither.
  e.basis = at ? std::optional(OutputTimestampBasis::assistantMessage) : std::nullopt;
  return e;
}

inline UsageIntervalEvidence withInterval(UsageIntervalEvidence e, Instant start, double duration) {
  // The interval takes the place of the instant. The basis stays as the passed item had it, and
  // the caller's own item is unchanged, since `e` is a copy.
  e.at.reset();
  e.recordedInterval = TimeInterval{start, duration};
  return e;
}

}  // namespace oskel::engine::testing
