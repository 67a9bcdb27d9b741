/*
 * Builds the query for one run's time span and converts the answer's parts, its figures or the
 * reason for having none, to and from JSON. The constructor puts the query's times in order, so
 * code that receives a query built this way can rely on start, certain end, observed end and
 * settle time never running backwards. One table links the absence reasons with their texts in
 * both directions.
 */
#include "engine/core/model/token_run_spans.h"

#include <algorithm>

#include "base/crypto.h"

namespace oskel::engine {

std::optional<std::string> runRootKey(const std::optional<std::string>& storageRoot) {
  // An unknown root stays unknown; hashing an empty text instead would give all such sessions a
  // common key.
  if (!storageRoot) return std::nullopt;
  return base::sha256Hex(*storageRoot).substr(0, 32);
}
namespace {
using A = TokenRunSpanAbsence;
// A new reason needs a row here and a larger size. A size raised without a row would compile and
// leave a default entry at the end.
constexpr std::array<base::EnumText<A>, 10> kAbsenceTexts{{
    {A::noSource, "noSource"},
    {A::noSessionRecords, "noSessionRecords"},
    {A::ambiguousSession, "ambiguousSession"},
    {A::nothingInSpan, "nothingInSpan"},
    {A::unplacedRecords, "unplacedRecords"},
    {A::approximateClock, "approximateClock"},
    {A::uncertainEnd, "uncertainEnd"},
    {A::incompleteRecords, "incompleteRecords"},
    {A::overlappingRun, "overlappingRun"},
    {A::ambiguousBoundary, "ambiguousBoundary"},
}};
}  // namespace

TokenRunSpanQuery::TokenRunSpanQuery(std::string runID, AgentKind kind, std::string sessionID,
                                     std::optional<std::string> rootKey, Instant start,
                                     Instant certainEnd, Instant observedEnd,
                                     std::optional<bool> endProved,
                                     std::vector<Instant> sharedInstants,
                                     std::optional<Instant> settleAt)
    : runID(std::move(runID)),
      kind(kind),
      sessionID(std::move(sessionID)),
      rootKey(std::move(rootKey)),
      start(start),
      sharedInstants(std::move(sharedInstants)) {
  // The parameters hide the members of the same name, so `this->` is what reaches the stored
  // values. The order matters because each step builds on a time already corrected: start 100,
  // certain end 90 and observed end 95 become 100, 100 and 100.
  this->certainEnd = std::max(certainEnd, start);
  this->observedEnd = std::max(observedEnd, this->certainEnd);
  // Compares the corrected ends, not the arguments. In that example 90 and 95 differ, yet both
  // become 100 and the end counts as proved. A value given by the caller is kept as it is.
  this->endProved = endProved.value_or(this->certainEnd == this->observedEnd);
  // A settle time before the observed end is moved up to it.
  this->settleAt = std::max(settleAt.value_or(this->observedEnd), this->observedEnd);
}

std::string_view toString(TokenRunSpanAbsence v) {
  return base::enumToText(v, kAbsenceTexts);
}
std::optional<TokenRunSpanAbsence> parseTokenRunSpanAbsence(std::string_view text) {
  return base::enumFromText(text, kAbsenceTexts);
}
Json toJson(TokenRunSpanAbsence v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, TokenRunSpanAbsence& out) {
  out = base::enumFromJson(j, kAbsenceTexts, "run span absence");
}

// Counts that are absent get no key, while a count of zero is written, so a reader can tell the
// two apart.
Json toJson(const TokenRunModelFigures& v) {
  return JsonObjectWriter()
      .optional("model", v.model)
      .optional("output", v.output)
      .optional("input", v.input)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite", v.cacheWrite)
      .take();
}

void fromJson(const Json& j, TokenRunModelFigures& out) {
  JsonObjectReader r(j, "run model figures");
  r.optional("model", out.model);
  r.optional("output", out.output);
  r.optional("input", out.input);
  r.optional("cacheRead", out.cacheRead);
  r.optional("cacheWrite", out.cacheWrite);
}

bool TokenRunFigures::isEmpty() const {
  // A count of zero is still a count, so it makes the figures non-empty. An empty model list adds
  // nothing, but a list with one entry does, even if that entry has no counts.
  return !output && !input && !cacheRead && !cacheWrite && (!models || models->empty());
}

Json toJson(const TokenRunFigures& v) {
  return JsonObjectWriter()
      .optional("output", v.output)
      .optional("input", v.input)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite", v.cacheWrite)
      .optional("models", v.models)
      .take();
}

void fromJson(const Json& j, TokenRunFigures& out) {
  JsonObjectReader r(j, "run figures");
  r.optional("output", out.output);
  r.optional("input", out.input);
  r.optional("cacheRead", out.cacheRead);
  r.optional("cacheWrite", out.cacheWrite);
  r.optional("models", out.models);
}

// Returns nothing both for placed figures and for an answer not settled yet; `isNotYet` tells
// these apart.
std::optional<TokenRunSpanAbsence> TokenRunSpanOutcome::absence() const {
  if (const auto* a = std::get_if<TokenRunSpanAbsence>(&value)) return *a;
  return std::nullopt;
}

}  // namespace oskel::engine
