// The rollout state's stored form, written and read without a JSON tree: a
// cache holds one such state per rollout, and the tree coding cost more
// than a warm start does otherwise. The members the parser rarely keeps
// (a pending line, held-back lines, the sub-agent counter semantics) keep
// the tree coding.

#include <array>
#include <string_view>

#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"

namespace oskel::engine {

namespace {

using Stored = TokenStoredJson;
using Value = simdjson::dom::element;

void appendText(TokenJsonAppender& out, std::string_view name,
                const std::optional<std::string>& text) {
  if (!text) return;
  out.key(name);
  out.value(std::string_view(*text));
}

void appendInt(TokenJsonAppender& out, std::string_view name, std::int64_t v) {
  out.key(name);
  out.value(v);
}

void appendBool(TokenJsonAppender& out, std::string_view name, bool v) {
  out.key(name);
  out.value(v);
}

void appendTotals(TokenJsonAppender& out, const CodexTokenTotals& v) {
  out.beginObject();
  appendInt(out, "input", v.input);
  appendInt(out, "cached", v.cached);
  appendInt(out, "output", v.output);
  if (v.reasoning) appendInt(out, "reasoning", *v.reasoning);
  out.endObject();
}

void appendTotals(TokenJsonAppender& out, std::string_view name,
                  const std::optional<CodexTokenTotals>& v) {
  if (!v) return;
  out.key(name);
  appendTotals(out, *v);
}

void appendTracker(TokenJsonAppender& out, const CodexTotalsTracker& v) {
  out.beginObject();
  appendTotals(out, "watermark", v.watermark);
  // Four numbers a totals (reasoning null when absent): the seen totals are
  // most of a state's bytes, and objects cost each their four names.
  out.key("seenRawRows");
  out.beginArray();
  for (const CodexTokenTotals& t : v.seenRawTotals) {
    out.value(t.input);
    out.value(t.cached);
    out.value(t.output);
    if (t.reasoning)
      out.value(*t.reasoning);
    else
      out.raw("null");
  }
  out.endArray();
  appendBool(out, "sawInterleavedTotals", v.sawInterleavedTotals);
  out.endObject();
}

std::int64_t flagOfPresence(std::uint8_t presence) {
  return presence == 0 ? -1 : presence == 1 ? 0 : 1;
}
void appendDeltas(TokenJsonAppender& out, const std::vector<CodexUsageDelta>& deltas) {
  TokenStoredStrings strings;
  std::vector<std::array<std::int64_t, 8>> rows;
  rows.reserve(deltas.size());
  bool anyReasoning = false;
  for (const CodexUsageDelta& d : deltas) {
    const std::int64_t day = strings.index(d.dayKeySymbol);
    const std::int64_t turn = d.turnIDSymbol ? strings.index(d.turnIDSymbol) : -1;
    const std::int64_t model = d.modelSymbol ? strings.index(d.modelSymbol) : -1;
    rows.push_back({day, turn, d.eventIndex, model, d.input, d.cached, d.output,
                    flagOfPresence(d.inputCachePresence)});
    anyReasoning = anyReasoning || d.reasoningPresence == 1;
  }
  out.beginObject();
  out.key("strings");
  strings.append(out);
  out.key("rows");
  out.beginArray();
  for (const auto& row : rows)
    for (const std::int64_t v : row) out.value(v);
  out.endArray();
  out.key("clocks");
  out.beginArray();
  for (const CodexUsageDelta& d : deltas) out.value(d.packedClock);
  out.endArray();
  out.key("workspaces");
  out.beginArray();
  for (const CodexUsageDelta& d : deltas) out.value(static_cast<std::int64_t>(d.workspaceTag));
  out.endArray();
  if (anyReasoning) {
    out.key("reasoning");
    out.beginArray();
    for (const CodexUsageDelta& d : deltas) {
      if (d.reasoningPresence == 1)
        out.value(d.reasoningValue);
      else
        out.raw("null");
    }
    out.endArray();
  }
  out.endObject();
}

// MARK: reading

bool readText(Value v, std::optional<std::string>& out) {
  out.reset();
  if (v.is_null()) return true;
  std::string_view text;
  if (!Stored::readString(v, text)) return false;
  out.emplace(text);
  return true;
}

bool readTotals(Value v, CodexTokenTotals& out) {
  CodexTokenTotals t;
  unsigned seen = 0;
  const bool read = Stored::forEachMember(v, [&](std::string_view key, Value value) {
    bool ok = true;
    if (key == "input") {
      ok = Stored::readInt64(value, t.input), seen |= 1;
    } else if (key == "cached") {
      ok = Stored::readInt64(value, t.cached), seen |= 2;
    } else if (key == "output") {
      ok = Stored::readInt64(value, t.output), seen |= 4;
    } else if (key == "reasoning") {
      t.reasoning.reset();
      if (!value.is_null()) ok = Stored::readInt64(value, t.reasoning.emplace());
    }
    return ok;
  });
  if (!read) return false;
  if (seen != 7) return false;
  out = t;
  return true;
}

bool readTotals(Value v, std::optional<CodexTokenTotals>& out) {
  out.reset();
  return v.is_null() || readTotals(v, out.emplace());
}

bool readTracker(Value v, CodexTotalsTracker& out) {
  CodexTotalsTracker t;
  unsigned seen = 0;
  const bool read = Stored::forEachMember(v, [&](std::string_view key, Value value) {
    bool ok = true;
    if (key == "watermark") {
      ok = readTotals(value, t.watermark);
    } else if (key == "seenRawTotals") {  // as older caches hold them: one object each
      ok = (seen & 8) == 0, seen |= 1 | 4;
      simdjson::dom::array array;
      ok = ok && value.get_array().get(array) == simdjson::SUCCESS &&
           array.size() <= CodexTotalsTracker::kSeenLimit;
      t.seenRawTotals.clear();
      if (ok) t.seenRawTotals.reserve(array.size());
      if (ok)
        for (auto it = array.begin(); ok && it != array.end(); ++it)
          ok = readTotals(*it, t.seenRawTotals.emplace_back());
    } else if (key == "seenRawRows") {
      ok = (seen & 4) == 0, seen |= 1 | 8;
      simdjson::dom::array array;
      ok = ok && value.get_array().get(array) == simdjson::SUCCESS && array.size() % 4 == 0 &&
           array.size() / 4 <= CodexTotalsTracker::kSeenLimit;
      t.seenRawTotals.clear();
      if (ok) t.seenRawTotals.reserve(array.size() / 4);
      for (auto it = array.begin(); ok && it != array.end();) {
        CodexTokenTotals& row = t.seenRawTotals.emplace_back();
        ok = Stored::readInt64(*it, row.input) && Stored::readInt64(*++it, row.cached) &&
             Stored::readInt64(*++it, row.output);
        if (ok && !(*++it).is_null()) ok = Stored::readInt64(*it, row.reasoning.emplace());
        ++it;
      }
    } else if (key == "sawInterleavedTotals") {
      ok = Stored::readBool(value, t.sawInterleavedTotals), seen |= 2;
    }
    return ok;
  });
  if (!read) return false;
  if ((seen & 3) != 3) return false;
  out = std::move(t);
  return true;
}

bool readObservation(Value v, std::optional<CodexModelObservation>& out) {
  out.reset();
  if (v.is_null()) return true;
  CodexModelObservation o;
  bool sawAt = false;
  const bool read = Stored::forEachMember(v, [&](std::string_view key, Value value) {
    bool ok = true;
    if (key == "at") {
      ok = Stored::readDouble(value, o.at.sinceReference), sawAt = true;
    } else if (key == "model") {
      ok = readText(value, o.model);
    }
    return ok;
  });
  if (!read) return false;
  if (!sawAt) return false;
  out = std::move(o);
  return true;
}

bool readDeltas(Value v, CompactDeltas& out) {
  simdjson::dom::object object;
  // The older form, an array of row objects, is rare enough for the tree.
  if (v.get_object().get(object) != simdjson::SUCCESS ||
      object["strings"].error() != simdjson::SUCCESS)
    return Stored::readThroughTree(v, out);
  std::vector<std::string_view> strings;
  std::vector<std::int64_t> rows, clocks;
  std::vector<std::uint16_t> workspaces;
  std::vector<std::optional<std::int64_t>> reasoning;
  bool hasClocks = false, hasWorkspaces = false, hasReasoning = false;
  unsigned seen = 0;
  const bool read = Stored::forEachMember(v, [&](std::string_view key, Value value) {
    bool ok = true;
    if (key == "strings") {
      seen |= 1;
      ok = Stored::readColumn(value, strings);
    } else if (key == "rows") {
      seen |= 2;
      ok = Stored::readColumn(value, rows);
    } else if (key == "clocks") {
      hasClocks = !value.is_null();
      if (hasClocks) ok = Stored::readColumn(value, clocks);
    } else if (key == "workspaces") {
      hasWorkspaces = !value.is_null();
      if (hasWorkspaces) ok = Stored::readColumn(value, workspaces);
    } else if (key == "reasoning") {
      // Null is no column; any other value but an array fails.
      hasReasoning = !value.is_null();
      if (!hasReasoning) return true;
      simdjson::dom::array array;
      ok = value.get_array().get(array) == simdjson::SUCCESS;
      reasoning.clear();
      if (ok) reasoning.reserve(array.size());
      if (ok)
        for (auto it = array.begin(); ok && it != array.end(); ++it) {
          auto& figure = reasoning.emplace_back();
          if (!(*it).is_null()) ok = Stored::readInt64(*it, figure.emplace());
        }
    }
    return ok;
  });
  return read && seen == 3 &&
         compactDeltasFromColumns(strings, rows, hasClocks ? &clocks : nullptr,
                                  hasWorkspaces ? &workspaces : nullptr,
                                  hasReasoning ? &reasoning : nullptr, out.wrappedValue);
}

template <class T>
bool readOptionalThroughTree(Value v, std::optional<T>& out) {
  out.reset();
  if (v.is_null()) return true;
  // Assigned, not emplaced: clang 14 takes nested aggregates with member
  // initializers for not default-constructible.
  out = T();
  return Stored::readThroughTree(v, *out);
}

bool readOptionalInt(Value v, std::optional<std::int64_t>& out) {
  out.reset();
  return v.is_null() || Stored::readInt64(v, out.emplace());
}

}  // namespace

void CodexRolloutFileState::appendStored(TokenJsonAppender& out) const {
  const ParserFields& p = parserFields();
  out.beginObject();
  if (signature) {
    out.key("signature");
    Stored::append(out, *signature);
  }
  appendInt(out, "committedOffset", committedOffset);
  if (resumeState) {
    out.key("resumeState");
    Stored::appendThroughTree(out, *resumeState);
  }
  appendInt(out, "physicalLineIndex", physicalLineIndex);
  appendBool(out, "caughtUp", caughtUp);
  appendText(out, "sessionId", sessionId);
  appendText(out, "forkedFromId", forkedFromId);
  appendText(out, "forkTimestamp", p.forkTimestamp);
  if (historyBase) {
    out.key("historyBase");
    Stored::appendThroughTree(out, *historyBase);
  }
  if (workspaceTable) {
    out.key("workspaceTable");
    out.beginArray();
    for (const std::string& path : *workspaceTable) out.value(std::string_view(path));
    out.endArray();
  }
  if (currentUsageWorkspaceTag)
    appendInt(out, "currentUsageWorkspaceTag", *currentUsageWorkspaceTag);
  appendText(out, "projectPath", projectPath);
  appendBool(out, "isSubagentThread", isSubagentThread);
  appendBool(out, "didCaptureLeafMetadata", didCaptureLeafMetadata);
  if (subagentHistoryStartOrdinal)
    appendInt(out, "subagentHistoryStartOrdinal", *subagentHistoryStartOrdinal);
  if (subagentCounterSemantics) {
    out.key("subagentCounterSemantics");
    Stored::appendThroughTree(out, *subagentCounterSemantics);
  }
  appendBool(out, "usesLocalSubagentBoundary", usesLocalSubagentBoundary);
  appendBool(out, "candidateBoundaryDependsOnParentTotals", candidateBoundaryDependsOnParentTotals);
  appendBool(out, "suppressUnownedCopiedPrefix", suppressUnownedCopiedPrefix);
  appendTotals(out, "inheritedTotals", p.inheritedTotals);
  appendTotals(out, "remainingInheritedTotals", p.remainingInheritedTotals);
  appendBool(out, "forkBaselineResolved", forkBaselineResolved);
  appendBool(out, "hasUnresolvedForkBaseline", hasUnresolvedForkBaseline);
  if (forkBaseGone) appendBool(out, "forkBaseGone", true);
  if (pendingSubagentLines) {
    out.key("pendingSubagentLines");
    Stored::appendThroughTree(out, *pendingSubagentLines);
  }
  if (bufferedUnresolvedForkLines) {
    out.key("bufferedUnresolvedForkLines");
    Stored::appendThroughTree(out, *bufferedUnresolvedForkLines);
  }
  appendTotals(out, "previousTotals", p.previousTotals);
  appendTotals(out, "rawTotalsBaseline", p.rawTotalsBaseline);
  appendBool(out, "sawDivergentTotals", sawDivergentTotals);
  out.key("tracker");
  appendTracker(out, p.tracker);
  appendText(out, "currentTurnID", p.currentTurnID);
  appendText(out, "currentModel", p.currentModel);
  if (const auto& seen = p.latestModelObservation) {
    out.key("latestModelObservation");
    out.beginObject();
    out.key("at");
    out.value(seen->at.sinceReference);
    appendText(out, "model", seen->model);
    out.endObject();
  }
  appendBool(out, "modelSpanUncertain", modelSpanUncertain);
  appendInt(out, "usageRowIndex", usageRowIndex);
  appendText(out, "lastAcceptedTokenTimestamp", p.lastAcceptedTokenTimestamp);
  out.key("deltas");
  appendDeltas(out, deltas.wrappedValue);
  if (lastEventAt) {
    out.key("lastEventAt");
    out.value(lastEventAt->sinceReference);
  }
  appendInt(out, "droppedUsageLines", droppedUsageLines);
  appendBool(out, "permanentlyIncomplete", permanentlyIncomplete);
  if (deferredRetryEpoch) {
    out.key("deferredRetryEpoch");
    out.value(*deferredRetryEpoch);
  }
  appendText(out, "timeZoneIdentifier", timeZoneIdentifier);
  if (accountingVersion) appendInt(out, "accountingVersion", *accountingVersion);
  if (usageSuspectVersion) appendInt(out, "usageSuspectVersion", *usageSuspectVersion);
  out.endObject();
}

bool CodexRolloutFileState::readStored(simdjson::dom::element value, CodexRolloutFileState& out) {
  CodexRolloutFileState s;
  s.accountingVersion.reset();
  s.usageSuspectVersion.reset();
  ParserFields p;
  std::uint32_t seen = 0;
  const auto required = [&](int bit) { seen |= 1u << bit; };
  const bool read = Stored::forEachMember(value, [&](std::string_view key, Value v) {
    bool ok = true;
    if (key == "signature") {
      s.signature.reset();
      if (!v.is_null()) ok = Stored::read(v, s.signature.emplace());
    } else if (key == "committedOffset") {
      ok = Stored::readInt64(v, s.committedOffset), required(0);
    } else if (key == "resumeState") {
      ok = readOptionalThroughTree(v, s.resumeState);
    } else if (key == "physicalLineIndex") {
      ok = Stored::readInt64(v, s.physicalLineIndex), required(1);
    } else if (key == "caughtUp") {
      ok = Stored::readBool(v, s.caughtUp), required(2);
    } else if (key == "sessionId") {
      ok = readText(v, s.sessionId);
    } else if (key == "forkedFromId") {
      ok = readText(v, s.forkedFromId);
    } else if (key == "forkTimestamp") {
      ok = readText(v, p.forkTimestamp);
    } else if (key == "historyBase") {
      s.historyBase.reset();
      if (!v.is_null()) {
        CodexHistoryBase base;
        ok = Stored::readThroughTree(v, base);
        if (ok) s.historyBase.emplace(std::move(base));
      }
    } else if (key == "workspaceTable") {
      s.workspaceTable.reset();
      if (!v.is_null()) {
        simdjson::dom::array array;
        ok = v.get_array().get(array) == simdjson::SUCCESS;
        auto& table = s.workspaceTable.emplace();
        if (ok)
          for (auto it = array.begin(); ok && it != array.end(); ++it) {
            std::string_view path;
            ok = Stored::readString(*it, path);
            if (ok) table.emplace_back(path);
          }
      }
    } else if (key == "currentUsageWorkspaceTag") {
      s.currentUsageWorkspaceTag.reset();
      if (!v.is_null()) ok = Stored::readUInt16(v, s.currentUsageWorkspaceTag.emplace());
    } else if (key == "projectPath") {
      ok = readText(v, s.projectPath);
    } else if (key == "isSubagentThread") {
      ok = Stored::readBool(v, s.isSubagentThread), required(3);
    } else if (key == "didCaptureLeafMetadata") {
      ok = Stored::readBool(v, s.didCaptureLeafMetadata), required(4);
    } else if (key == "subagentHistoryStartOrdinal") {
      ok = readOptionalInt(v, s.subagentHistoryStartOrdinal);
    } else if (key == "subagentCounterSemantics") {
      ok = readOptionalThroughTree(v, s.subagentCounterSemantics);
    } else if (key == "usesLocalSubagentBoundary") {
      ok = Stored::readBool(v, s.usesLocalSubagentBoundary), required(5);
    } else if (key == "candidateBoundaryDependsOnParentTotals") {
      ok = Stored::readBool(v, s.candidateBoundaryDependsOnParentTotals), required(6);
    } else if (key == "suppressUnownedCopiedPrefix") {
      ok = Stored::readBool(v, s.suppressUnownedCopiedPrefix), required(7);
    } else if (key == "inheritedTotals") {
      ok = readTotals(v, p.inheritedTotals);
    } else if (key == "remainingInheritedTotals") {
      ok = readTotals(v, p.remainingInheritedTotals);
    } else if (key == "forkBaselineResolved") {
      ok = Stored::readBool(v, s.forkBaselineResolved), required(8);
    } else if (key == "hasUnresolvedForkBaseline") {
      ok = Stored::readBool(v, s.hasUnresolvedForkBaseline), required(9);
    } else if (key == "forkBaseGone") {
      ok = Stored::readBool(v, s.forkBaseGone);
    } else if (key == "pendingSubagentLines") {
      ok = readOptionalThroughTree(v, s.pendingSubagentLines);
    } else if (key == "bufferedUnresolvedForkLines") {
      ok = readOptionalThroughTree(v, s.bufferedUnresolvedForkLines);
    } else if (key == "previousTotals") {
      ok = readTotals(v, p.previousTotals);
    } else if (key == "rawTotalsBaseline") {
      ok = readTotals(v, p.rawTotalsBaseline);
    } else if (key == "sawDivergentTotals") {
      ok = Stored::readBool(v, s.sawDivergentTotals), required(10);
    } else if (key == "tracker") {
      ok = readTracker(v, p.tracker), required(11);
    } else if (key == "currentTurnID") {
      ok = readText(v, p.currentTurnID);
    } else if (key == "currentModel") {
      ok = readText(v, p.currentModel);
    } else if (key == "latestModelObservation") {
      ok = readObservation(v, p.latestModelObservation);
    } else if (key == "modelSpanUncertain") {
      ok = Stored::readBool(v, s.modelSpanUncertain), required(12);
    } else if (key == "usageRowIndex") {
      ok = Stored::readInt64(v, s.usageRowIndex), required(13);
    } else if (key == "lastAcceptedTokenTimestamp") {
      ok = readText(v, p.lastAcceptedTokenTimestamp);
    } else if (key == "deltas") {
      ok = readDeltas(v, s.deltas), required(14);
    } else if (key == "lastEventAt") {
      s.lastEventAt.reset();
      if (!v.is_null()) ok = Stored::readDouble(v, s.lastEventAt.emplace().sinceReference);
    } else if (key == "droppedUsageLines") {
      ok = Stored::readInt64(v, s.droppedUsageLines), required(15);
    } else if (key == "permanentlyIncomplete") {
      ok = Stored::readBool(v, s.permanentlyIncomplete), required(16);
    } else if (key == "deferredRetryEpoch") {
      s.deferredRetryEpoch.reset();
      if (!v.is_null()) ok = Stored::readUInt64(v, s.deferredRetryEpoch.emplace());
    } else if (key == "timeZoneIdentifier") {
      ok = readText(v, s.timeZoneIdentifier);
    } else if (key == "accountingVersion") {
      ok = readOptionalInt(v, s.accountingVersion);
    } else if (key == "usageSuspectVersion") {
      ok = readOptionalInt(v, s.usageSuspectVersion);
    }
    return ok;
  });
  if (!read) return false;
  if (seen != (1u << 17) - 1) return false;
  s.parser = TokenIndirect<ParserFields>(std::move(p));
  out = std::move(s);
  return true;
}

}  // namespace oskel::engine
