/*
 * Decides whether a sub-agent's counters begin with copied history and looks for the line where
 * its own work starts. The short `classify` judges from session ids alone. The long one calls it
 * first, then walks the observations in order, remembering the latest total, a turn context that
 * may be the boundary, and the boundary found so far. A boundary is a turn context followed on the
 * very next line by a triggering inter-agent message, and the first total after it is used to
 * check or reset the baseline.
 */
#include "engine/core/tokens/codex_subagent_rollout_shape.h"

#include <set>

#include "base/utf8.h"
#include "engine/core/tokens/token_arithmetic.h"

namespace oskel::engine {
namespace {

using Shape = CodexSubagentRolloutShape;
using Semantics = CodexSubagentCounterSemantics;

// Blank and absent ids both become nullopt, so the comparisons below treat them alike.
std::optional<std::string> normalizedSessionID(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const auto trimmed = base::trimWhitespaceAndNewlines(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool anyPositive(const CodexTokenTotals& t) {
  return t.input > 0 || t.cached > 0 || t.output > 0;
}

// True when any one of the three counts is lower, so it is no ordering: two totals can each be
// below the other. Its negation means that `a` is at least `b` in all three.
bool belowIn3(const CodexTokenTotals& a, const CodexTokenTotals& b) {
  return a.input < b.input || a.cached < b.cached || a.output < b.output;
}

}  // namespace

Json toJson(CodexSubagentCounterSemantics v) {
  Json o = Json::object();
  o[v == Semantics::independent ? "independent" : "copiedPrefix"] = Json::object();
  return o;
}

void fromJson(const Json& j, CodexSubagentCounterSemantics& out) {
  if (!j.is_object()) base::throwWrongType("counter semantics", j);
  if (j.size() != 1) base::throwDecode("Invalid number of keys found, expected one.");
  const std::string& key = j.begin().key();
  if (key == "independent") {
    out = Semantics::independent;
  } else if (key == "copiedPrefix") {
    out = Semantics::copiedPrefix;
  } else {
    base::throwDecode("\"" + key + "\" is not a counter semantics");
  }
}

// Two missing ids do not match, although two empty optionals would compare equal.
bool Shape::sameConcreteSessionID(const std::optional<std::string>& a,
                                  const std::optional<std::string>& b) {
  const auto na = normalizedSessionID(a);
  const auto nb = normalizedSessionID(b);
  return na && nb && *na == *nb;
}

Shape Shape::classify(const std::optional<std::string>& leafSessionID,
                      const std::vector<std::optional<std::string>>& observedSessionIDs) {
  Shape shape;
  const auto leaf = normalizedSessionID(leafSessionID);
  // With a known leaf, one observed id that differs, is blank or is absent is enough for a copied
  // prefix; an empty list stays independent. Without a leaf, two observed ids mean a copy even if
  // blank, and a single one only if it is not blank.
  if (leaf) {
    bool all = true;
    for (const auto& id : observedSessionIDs) all = all && normalizedSessionID(id) == leaf;
    shape.counterSemantics = all ? Semantics::independent : Semantics::copiedPrefix;
  } else {
    const bool copied =
        observedSessionIDs.size() > 1 ||
        (observedSessionIDs.size() == 1 && normalizedSessionID(observedSessionIDs[0]));
    shape.counterSemantics = copied ? Semantics::copiedPrefix : Semantics::independent;
  }
  // The set drops repeats, so a parent seen twice is still inferred, while two different foreign
  // ids leave it unset. With no leaf, each non-blank id counts as foreign.
  std::set<std::string> others;
  for (const auto& id : observedSessionIDs) {
    auto n = normalizedSessionID(id);
    if (n && n != leaf) others.insert(*n);
  }
  if (others.size() == 1) shape.inferredParentSessionID = *others.begin();
  return shape;
}

Shape Shape::classify(const std::optional<std::string>& leafSessionID,
                      const std::vector<Observation>& observations, bool hasExplicitParent) {
  std::vector<std::optional<std::string>> ids;
  for (const auto& o : observations) {
    if (const auto* meta = std::get_if<Observation::SessionMetadata>(&o.kind))
      ids.push_back(meta->id);
  }
  Shape base = classify(leafSessionID, ids);
  // Independent counters with no explicit parent need no boundary, so the observations are not
  // walked.
  if (base.counterSemantics == Semantics::independent && !hasExplicitParent) return base;
  const bool copied = base.counterSemantics == Semantics::copiedPrefix;
  const auto leaf = normalizedSessionID(leafSessionID);

  struct Pending {
    std::int64_t line;
    CodexTokenTotals total;
  };
  std::optional<CodexTokenTotals> latestTotal;
  std::optional<Pending> pending;
  std::optional<OwnedSuffixCandidate> found;
  // Set once the first total after the boundary has been compared with the baseline; later counts
  // leave the baseline alone.
  bool firstCountTaken = false;
  bool sawMetadata = false;
  bool sawTurnContext = false;

  for (const auto& o : observations) {
    if (const auto* meta = std::get_if<Observation::SessionMetadata>(&o.kind)) {
      pending.reset();
      if (sawMetadata) {
        const auto id = normalizedSessionID(meta->id);
        // Later metadata naming another session, or one that cannot be matched to the leaf,
        // discards the boundary found before it. Metadata repeating the leaf's id keeps it.
        if (!leaf || !id || *id != *leaf) {
          found.reset();
          firstCountTaken = false;
        }
      }
      sawMetadata = true;
    } else if (std::holds_alternative<Observation::TurnContext>(o.kind)) {
      // In a copied rollout each turn context may open the boundary; otherwise only the first may.
      // Without an earlier total there is no baseline, so nothing is pending.
      if (copied || !sawTurnContext) {
        pending =
            latestTotal ? std::optional<Pending>(Pending{o.lineIndex, *latestTotal}) : std::nullopt;
      } else {
        pending.reset();
      }
      sawTurnContext = true;
    } else if (const auto* message = std::get_if<Observation::InterAgentCommunication>(&o.kind)) {
      // The first boundary stands until foreign metadata clears it. Independent counters also need
      // a baseline that is not all zero.
      if (!found && pending && message->triggerTurn && o.lineIndex == pending->line + 1 &&
          (copied || anyPositive(pending->total))) {
        found =
            OwnedSuffixCandidate{OwnedSuffix{pending->line, pending->total}, pending->total, false};
        firstCountTaken = false;
      }
      pending.reset();
    } else if (const auto* count = std::get_if<Observation::TokenCount>(&o.kind)) {
      pending.reset();
      if (!found || firstCountTaken) {
        if (count->total) latestTotal = count->total;
        continue;
      }
      if (!count->total) continue;  // the next count is still the first
      const CodexTokenTotals& total = *count->total;
      firstCountTaken = true;
      latestTotal = total;
      if (!count->last) continue;
      const CodexTokenTotals& last = *count->last;
      auto& baseline = found->ownedSuffix.rawTotalsBaseline;
      // The counter restarted: with a baseline input of 1000 and both total and last at 200, the
      // baseline becomes zero. `parentTotalsAtBoundary` keeps the 1000.
      if (CodexTokenMath::totalsEqual(total, last) && belowIn3(last, baseline)) {
        baseline = CodexTokenTotals{};
      } else if (!belowIn3(total, last)) {
        // The counter continued from the boundary: with a baseline input of 1000, a last usage of
        // 200 and a total of 1200, the difference matches. Cached and output must match too.
        if (wrappingSubtract(total.input, last.input) == baseline.input &&
            wrappingSubtract(total.cached, last.cached) == baseline.cached &&
            wrappingSubtract(total.output, last.output) == baseline.output)
          found->isLocallyConfirmed = true;
      }
    }
  }

  Shape out;
  out.counterSemantics = base.counterSemantics;
  out.inferredParentSessionID = base.inferredParentSessionID;
  // A copied prefix yields a settled suffix and drops the confirmation flag; otherwise the result
  // stays a candidate that carries it.
  if (copied) {
    if (found) out.ownedSuffix = found->ownedSuffix;
  } else {
    out.ownedSuffixCandidate = found;
  }
  return out;
}

}  // namespace oskel::engine
