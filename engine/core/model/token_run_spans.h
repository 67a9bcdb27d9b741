#pragma once
// How many tokens one run of an agent used: the run's time span as a query,
// and the answer a token source gives for it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

// The digest that stands for a session's storage root in kept runs and
// run-span queries: the first 16 bytes of the SHA-256 of the path, in hex.
std::optional<std::string> runRootKey(const std::optional<std::string>& storageRoot);

struct TokenRunSpanQuery {
  std::string runID;
  AgentKind kind = AgentKind::unknown;
  std::string sessionID;
  std::optional<std::string> rootKey;  // the session's storage root, when known
  Instant start;
  Instant certainEnd;   // never before `start`
  Instant observedEnd;  // never before `certainEnd`
  bool endProved = false;
  std::vector<Instant> sharedInstants;  // boundaries other runs of the session may claim
  Instant settleAt;                     // never before `observedEnd`

  TokenRunSpanQuery() = default;
  // Puts the times in order: the certain end no earlier than the start, the
  // observed end no earlier than the certain end, the settle time no earlier
  // than the observed end. Without `endProved`, the end counts as proved when
  // both ends agree; without `settleAt`, the answer settles at the observed end.
  TokenRunSpanQuery(std::string runID, AgentKind kind, std::string sessionID,
                    std::optional<std::string> rootKey, Instant start, Instant certainEnd,
                    Instant observedEnd, std::optional<bool> endProved,
                    std::vector<Instant> sharedInstants,
                    std::optional<Instant> settleAt = std::nullopt);

  bool operator==(const TokenRunSpanQuery&) const = default;
};

enum class TokenRunSpanAbsence {
  noSource,
  noSessionRecords,
  ambiguousSession,
  nothingInSpan,
  unplacedRecords,
  approximateClock,
  uncertainEnd,
  incompleteRecords,
  overlappingRun,
  ambiguousBoundary,
};
std::string_view toString(TokenRunSpanAbsence v);
std::optional<TokenRunSpanAbsence> parseTokenRunSpanAbsence(std::string_view text);
Json toJson(TokenRunSpanAbsence v);
void fromJson(const Json& j, TokenRunSpanAbsence& out);

struct TokenRunModelFigures {
  std::optional<std::string> model;
  std::optional<std::int64_t> output;
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> cacheRead;
  std::optional<std::int64_t> cacheWrite;
  bool operator==(const TokenRunModelFigures&) const = default;
};
Json toJson(const TokenRunModelFigures& v);
// Every key is optional.
void fromJson(const Json& j, TokenRunModelFigures& out);

struct TokenRunFigures {
  std::optional<std::int64_t> output;
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> cacheRead;
  std::optional<std::int64_t> cacheWrite;
  std::optional<std::vector<TokenRunModelFigures>> models;

  // No count, and no model figures.
  bool isEmpty() const;
  bool operator==(const TokenRunFigures&) const = default;
};
Json toJson(const TokenRunFigures& v);
// Every key is optional.
void fromJson(const Json& j, TokenRunFigures& out);

// A source's answer for one run: its figures, why it has none, or that the
// answer is not settled yet.
struct TokenRunSpanOutcome {
  struct Placed {
    TokenSessionKey session;  // whose records were used
    TokenRunFigures figures;
    bool operator==(const Placed&) const = default;
  };
  struct NotYet {
    bool operator==(const NotYet&) const = default;
  };

  std::variant<Placed, TokenRunSpanAbsence, NotYet> value = NotYet{};

  static TokenRunSpanOutcome placed(TokenSessionKey session, TokenRunFigures figures) {
    return {Placed{std::move(session), std::move(figures)}};
  }
  static TokenRunSpanOutcome absent(TokenRunSpanAbsence reason) { return {reason}; }
  static TokenRunSpanOutcome notYet() { return {NotYet{}}; }

  const Placed* asPlaced() const { return std::get_if<Placed>(&value); }
  std::optional<TokenRunSpanAbsence> absence() const;
  bool isNotYet() const { return std::holds_alternative<NotYet>(value); }

  bool operator==(const TokenRunSpanOutcome&) const = default;
};

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::TokenRunSpanQuery> {
  std::size_t operator()(const oskel::engine::TokenRunSpanQuery& q) const noexcept {
    auto mix = [](std::size_t h, std::size_t v) { return h * 31 + v; };
    std::hash<double> d;
    std::size_t h = std::hash<std::string>{}(q.runID);
    h = mix(h, static_cast<std::size_t>(q.kind));
    h = mix(h, std::hash<std::string>{}(q.sessionID));
    h = mix(h, std::hash<std::optional<std::string>>{}(q.rootKey));
    for (auto t : {q.start, q.certainEnd, q.observedEnd, q.settleAt})
      h = mix(h, d(t.sinceReference));
    h = mix(h, q.endProved ? 1 : 0);
    for (auto t : q.sharedInstants) h = mix(h, d(t.sinceReference));
    return h;
  }
};

template <>
struct std::hash<oskel::engine::TokenRunModelFigures> {
  std::size_t operator()(const oskel::engine::TokenRunModelFigures& f) const noexcept {
    std::hash<std::optional<std::int64_t>> n;
    std::size_t h = std::hash<std::optional<std::string>>{}(f.model);
    for (const auto& v : {f.output, f.input, f.cacheRead, f.cacheWrite}) h = h * 31 + n(v);
    return h;
  }
};
