// The rollout state's stored form, written and read without a JSON tree: a
// cache holds one such state per rollout, and the tree coding cost more
// than a warm start does otherwise. The members the parser rarely keeps
// (a pending line, held-back lines, the sub-agent counter semantics) keep
// the tree coding. A state in the writer's plain form is read straight from
// its bytes; in a cache file known to be this program's the usage rows,
// half of those bytes, are only counted until something reads them.

#include <algorithm>
#include <array>
#include <string_view>

#include "base/per_thread.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"

namespace oskel::engine {

namespace {

using Stored = TokenStoredJson;
using Value = simdjson::dom::element;

// Leaves the member out when there is no text, rather than writing null. The readers take a
// missing member and a null alike as absent, so both forms come back as the same state.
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

// Writes the bare object without a name, for callers that have already written the key. Absent
// reasoning leaves its member out, so totals of 100, 40 and 20 without reasoning become
// {"input":100,"cached":40,"output":20}, and reasoning that is present and zero is still written
// as 0.
void appendTotals(TokenJsonAppender& out, const CodexTokenTotals& v) {
  out.beginObject();
  appendInt(out, "input", v.input);
  appendInt(out, "cached", v.cached);
  appendInt(out, "output", v.output);
  if (v.reasoning) appendInt(out, "reasoning", *v.reasoning);
  out.endObject();
}

// Absent totals write neither key nor value; the key goes out only once it is certain that a value
// follows.
void appendTotals(TokenJsonAppender& out, std::string_view name,
                  const std::optional<CodexTokenTotals>& v) {
  if (!v) return;
  out.key(name);
  appendTotals(out, *v);
}

// Writes the seen totals in the flat row form, which both readers take; the older form under
// "seenRawTotals" is only read, never written here. The watermark may be missing, while the rows
// and the flag are always written, because a tracker without either is refused on reading.
void appendTracker(TokenJsonAppender& out, const CodexTotalsTracker& v) {
  out.beginObject();
  appendTotals(out, "watermark", v.watermark);
  // Four numbers a totals (reasoning null when absent): the seen totals are
  // most of a state's bytes, and objects cost each their four names.
  out.key("seenRawRows");
  out.beginArray();
  // The place in the array alone tells the four figures apart, so each totals must write exactly
  // four values. Totals of 100, 40, 20 without reasoning and 150, 60, 30 with reasoning 5 become
  // 100,40,20,null,150,60,30,5.
  for (const CodexTokenTotals& t : v.seenRawTotals()) {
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

// Shifts the presence down by one, so 0 (not stated) becomes -1, 1 (no) becomes 0 and 2 (yes)
// becomes 1. This lets the flag share the integer row with the figures, where null has no place.
std::int64_t storedCacheFlag(std::uint8_t presence) {
  return presence == 0 ? -1 : presence == 1 ? 0 : 1;
}
// Walks the deltas once to build the string table and the rows, then once more for each further
// column. The rows cannot be written during the first walk, because "strings" comes first in the
// object and is complete only after the last delta. All columns follow the order of the deltas,
// which is what joins them again on reading.
void appendDeltas(TokenJsonAppender& out, const std::vector<CodexUsageDelta>& deltas) {
  TokenStoredStrings strings;
  std::vector<std::array<std::int64_t, 8>> rows;
  rows.reserve(deltas.size());
  bool anyReasoning = false;
  for (const CodexUsageDelta& d : deltas) {
    const std::int64_t day = strings.index(d.dayKeySymbol);
    // Symbol 0 means no turn id and is stored as -1, since 0 is a valid place in the string table.
    // The model below does the same; the day key needs no such case because its symbol is never 0.
    const std::int64_t turn = d.turnIDSymbol ? strings.index(d.turnIDSymbol) : -1;
    const std::int64_t model = d.modelSymbol ? strings.index(d.modelSymbol) : -1;
    // The order of these eight integers is the stored format: day, turn, event index, model,
    // input, cached, output, cache flag. A change here needs the same change where the columns are
    // turned back into deltas, and the readers count rows by dividing by eight.
    rows.push_back({day, turn, d.eventIndex, model, d.input, d.cached, d.output,
                    storedCacheFlag(d.inputCachePresence)});
    // Only a settled figure (presence 1) counts. A provisional one (presence 2) is stored as null
    // just like none, so it does not survive a save.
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
  // The column is left out entirely when no delta has a settled figure. Otherwise it holds one
  // entry for every delta, with null as a filler, so that positions still match the rows.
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
  // Resetting first makes the last value count when a member comes twice: a text followed by null
  // ends as absent.
  out.reset();
  if (v.is_null()) return true;
  std::string_view text;
  if (!Stored::readString(v, text)) return false;
  out.emplace(text);
  return true;
}

// Reads into a local value and hands it over only when complete, so a refusal leaves `out` as it
// was. Unknown members are passed over and a repeated one counts with its last value, in contrast
// to the scanning reader further down.
bool readTotals(Value v, CodexTokenTotals& out) {
  CodexTokenTotals t;
  unsigned seen = 0;
  const bool read = Stored::forEachMember(v, [&](std::string_view key, Value value) {
    bool ok = true;
    if (key == "input") {
      // The assignment binds tighter than the comma, so `ok` takes the result of the read and the
      // bit is set whether or not it succeeded. That does no harm, since a failed read refuses the
      // whole object anyway. The other readers over a parsed document use the same pattern.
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
  // Bits 1, 2 and 4 add up to 7, so input, cached and output must all have been there; reasoning
  // has no bit because it may be missing.
  if (seen != 7) return false;
  out = t;
  return true;
}

// On failure `out` is left holding a default value rather than nothing, so a caller must drop its
// result when this returns false.
bool readTotals(Value v, std::optional<CodexTokenTotals>& out) {
  out.reset();
  return v.is_null() || readTotals(v, out.emplace());
}

// Accepts the seen totals in either of two forms. Bit 1 stands for having them in some form, bit 2
// for the interleaving flag, bit 4 for the older form and bit 8 for the row form. The last two
// serve only to refuse a tracker that holds both forms.
bool readTracker(Value v, CodexTotalsTracker& out) {
  CodexTotalsTracker t;
  unsigned seen = 0;
  const bool read = Stored::forEachMember(v, [&](std::string_view key, Value value) {
    bool ok = true;
    if (key == "watermark") {
      ok = readTotals(value, t.watermark);
    } else if (key == "seenRawTotals") {  // as older caches hold them: one object each
      // The check must come before the bits are set, and looks only at the other form's bit. The
      // same form given twice is allowed, and the clear below makes the later one replace the
      // earlier.
      ok = (seen & 8) == 0, seen |= 1 | 4;
      simdjson::dom::array array;
      // The limit is tested before anything is reserved, so an oversized array is refused without
      // allocating for it.
      ok = ok && value.get_array().get(array) == simdjson::SUCCESS &&
           array.size() <= CodexTotalsTracker::kSeenLimit;
      auto& seenTotals = t.mutableSeenRawTotals();
      seenTotals.clear();
      if (ok) seenTotals.reserve(array.size());
      if (ok)
        for (auto it = array.begin(); ok && it != array.end(); ++it)
          ok = readTotals(*it, seenTotals.emplace_back());
    } else if (key == "seenRawRows") {
      ok = (seen & 4) == 0, seen |= 1 | 8;
      simdjson::dom::array array;
      // A length that is a multiple of four is what lets the loop below step through a whole row
      // without checking for the end between its figures. Eight values are two totals; seven are
      // refused.
      ok = ok && value.get_array().get(array) == simdjson::SUCCESS && array.size() % 4 == 0 &&
           array.size() / 4 <= CodexTotalsTracker::kSeenLimit;
      auto& seenTotals = t.mutableSeenRawTotals();
      seenTotals.clear();
      if (ok) seenTotals.reserve(array.size() / 4);
      // Each pass takes one row of four values, so the loop header has no increment of its own.
      // The iterator moves inside the conditions, which stop at the first figure that fails to
      // read.
      for (auto it = array.begin(); ok && it != array.end();) {
        CodexTokenTotals& row = seenTotals.emplace_back();
        ok = Stored::readInt64(*it, row.input) && Stored::readInt64(*++it, row.cached) &&
             Stored::readInt64(*++it, row.output);
        // Moves on to the fourth value only when the first three were read. Null leaves reasoning
        // absent; for 100,40,20,null the row ends without a reasoning figure, and the increment
        // below steps to the next row.
        if (ok && !(*++it).is_null()) ok = Stored::readInt64(*it, row.reasoning.emplace());
        ++it;
      }
    } else if (key == "sawInterleavedTotals") {
      ok = Stored::readBool(value, t.sawInterleavedTotals), seen |= 2;
    }
    return ok;
  });
  if (!read) return false;
  // Requires bits 1 and 2 and ignores which form set bit 1. The watermark has no bit, as it is
  // left out when absent.
  if ((seen & 3) != 3) return false;
  out = std::move(t);
  return true;
}

// The time is required and the model optional. `out` is filled only after a complete read, so a
// refusal leaves it empty.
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

// Decides between the two stored forms by looking for "strings" in an object; anything else goes
// to the tree reader, which knows the array form. The compact form is gathered as separate columns
// first, because its members may come in any order and can be joined only when all are there.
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
      // A null or missing column is passed on as no column, which is not the same as an empty one.
      // An empty column claims to have an entry for each row and fits only when there are no rows.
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
          // The entry is added before the null test, so null still takes its place and later
          // figures stay in line with their rows.
          auto& figure = reasoning.emplace_back();
          if (!(*it).is_null()) ok = Stored::readInt64(*it, figure.emplace());
        }
    }
    return ok;
  });
  // Strings and rows are required, bits 1 and 2 making 3. Whether the columns agree in length and
  // point at existing strings is left to `compactDeltasFromColumns`. The string views belong to
  // the parsed document, so this must happen while that document is still alive.
  return read && seen == 3 &&
         compactDeltasFromColumns(strings, rows, hasClocks ? &clocks : nullptr,
                                  hasWorkspaces ? &workspaces : nullptr,
                                  hasReasoning ? &reasoning : nullptr, out.mutableRows());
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

// Absent optional members are left out, and members at their plain default are still written,
// because the readers require them. A new member needs a line here, in `readMembers` and in
// `readStoredScan`, as well as in the tree coding, which must give the same bytes in the same
// order.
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
  // Written only when true and not among the required members, so a stored state that lacks it
  // reads as false.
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
  // `rows()` reads back rows still held as their stored bytes, so writing a state always pays for
  // decoding its deltas.
  appendDeltas(out, deltas.rows());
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
  // An absent version stays absent in the stored form instead of turning into the current one, and
  // `unreadState` keeps that difference on the way back.
  if (accountingVersion) appendInt(out, "accountingVersion", *accountingVersion);
  if (usageSuspectVersion) appendInt(out, "usageSuspectVersion", *usageSuspectVersion);
  out.endObject();
}

namespace {

using ParserFields = CodexRolloutFileState::ParserFields;

// The required members, one bit each.
constexpr std::uint32_t kAllRequired = (1u << 17) - 1;

// A state as its reading starts: the versions absent until read.
CodexRolloutFileState unreadState() {
  // A fresh state carries the current versions from its initializers, 3 and 1. Without the resets,
  // a stored state that names no version would pass for one written under the current rules.
  CodexRolloutFileState s;
  s.accountingVersion.reset();
  s.usageSuspectVersion.reset();
  return s;
}

// The members of `value` into `s` and `p`, each required one read adding
// its bit to `seen`. Each member sets only its own fields.
bool readMembers(Value value, CodexRolloutFileState& s, ParserFields& p, std::uint32_t& seen) {
  // Bits 0 to 16 stand for the seventeen required members and must match those used in
  // `readStoredScan`, since both add to the same mask. A new required member also needs the shift
  // in `kAllRequired` raised, and makes every state stored without it unreadable.
  const auto required = [&](int bit) { seen |= 1u << bit; };
  return Stored::forEachMember(value, [&](std::string_view key, Value v) {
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
        // Read into a local first, so the state gains a history base only when the whole of it was
        // read.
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
    // A key that matched no branch arrives here with `ok` still true, so unknown members are
    // passed over instead of refusing the state.
    return ok;
  });
}

// The last step of both readers. The parser fields were gathered apart from the state and are
// wrapped into their shared holder only now, once, and `out` is not touched unless every required
// member was seen.
bool finishRead(CodexRolloutFileState& s, ParserFields& p, std::uint32_t seen,
                CodexRolloutFileState& out) {
  if (seen != kAllRequired) return false;
  s.parser = TokenIndirect<ParserFields>(std::move(p));
  out = std::move(s);
  return true;
}

// MARK: reading from the bytes

bool scanTotals(TokenStoredScan& scan, CodexTokenTotals& out) {
  // The strict counterpart of `readTotals`: an unknown key ends the reading with false. In
  // `readStoredScan` that is not final, because the member is then handed as bytes to the document
  // reader, which applies the looser rules.
  CodexTokenTotals t;
  TokenStoredSeen seen;
  const bool read = scan.members([&](std::string_view key) {
    if (key == "input") return seen.once(1) && scan.integer(t.input);
    if (key == "cached") return seen.once(2) && scan.integer(t.cached);
    if (key == "output") return seen.once(4) && scan.integer(t.output);
    if (key == "reasoning")
      return seen.once(8) && (scan.takeNull() || scan.integer(t.reasoning.emplace()));
    return false;
  });
  if (!read || (seen.bits & 7) != 7) return false;
  out = t;
  return true;
}

// Takes the tracker only in the form `appendTracker` writes. A refusal sends the whole tracker to
// `readTracker`, and `out` is set only on success, so nothing half read remains.
bool scanTracker(TokenStoredScan& scan, CodexTotalsTracker& out) {
  CodexTotalsTracker t;
  TokenStoredSeen seen;
  const bool read = scan.members([&](std::string_view key) {
    if (key == "watermark")
      return seen.once(1) && (scan.takeNull() || scanTotals(scan, t.watermark.emplace()));
    if (key == "seenRawRows") {
      if (!seen.once(2)) return false;
      // Without known bytes the rows are read at once, as there is no owner that could keep them
      // alive for later.
      if (!scan.trusted()) return readSeenRawRows(scan, t.mutableSeenRawTotals());
      // In bytes known to be this program's the rows stay stored until read.
      std::string_view rows;
      // Finds only the extent of the array; its figures are neither read nor counted here. The
      // owner goes along with the view so that the bytes outlive the scan.
      if (!scan.skipFlatArray(rows)) return false;
      t.keepStoredRows(scan.trusted(), rows);
      return true;
    }
    if (key == "sawInterleavedTotals") return seen.once(4) && scan.boolean(t.sawInterleavedTotals);
    return false;  // the older form of the seen totals among them
  });
  // Bits 2 and 4 make 6: the rows and the flag are required, the watermark (bit 1) is not.
  if (!read || (seen.bits & 6) != 6) return false;
  out = std::move(t);
  return true;
}

bool scanObservation(TokenStoredScan& scan, CodexModelObservation& out) {
  CodexModelObservation o;
  TokenStoredSeen seen;
  const bool read = scan.members([&](std::string_view key) {
    if (key == "at") return seen.once(1) && scan.number(o.at.sinceReference);
    if (key == "model") {
      if (!seen.once(2)) return false;
      std::string_view model;
      // Null is tried before the text, since `plainText` is for strings only. Null leaves the
      // model absent, the same result as a missing member.
      if (scan.takeNull()) return true;
      if (!scan.plainText(model)) return false;
      o.model.emplace(model);
      return true;
    }
    return false;
  });
  // Only the time, bit 1, is required; an observation without a model is complete.
  if (!read || (seen.bits & 1) == 0) return false;
  out = std::move(o);
  return true;
}

// The columns of one state's deltas; their buffers are kept for the next.
struct DeltaColumns {
  // Views into the bytes being scanned, not copies. They are good only until `scanDeltas` returns,
  // and what stays in the buffer afterwards must not be read.
  std::vector<std::string_view> strings;
  std::vector<std::int64_t> rows, clocks;
  std::vector<std::uint16_t> workspaces;
  std::vector<std::optional<std::int64_t>> reasoning;
};

// Reads the compact form into per-thread buffers and joins the columns at the end, as `readDeltas`
// does from a document. Every buffer is cleared first because it still holds the previous state's
// columns; clearing keeps the capacity, so a cache with many rollouts does not allocate anew for
// each.
bool scanDeltas(TokenStoredScan& scan, CompactDeltas& out) {
  DeltaColumns& c = base::PerThread<DeltaColumns, DeltaColumns>();
  c.strings.clear();
  c.rows.clear();
  c.clocks.clear();
  c.workspaces.clear();
  c.reasoning.clear();
  bool hasClocks = false, hasWorkspaces = false, hasReasoning = false;
  TokenStoredSeen seen;
  const bool read = scan.members([&](std::string_view key) {
    if (key == "strings")
      return seen.once(1) &&
             scan.elements([&] { return scan.plainText(c.strings.emplace_back()); });
    if (key == "rows") return seen.once(2) && scan.integers(c.rows);
    if (key == "clocks") {
      if (!seen.once(4)) return false;
      hasClocks = !scan.takeNull();
      return !hasClocks || scan.integers(c.clocks);
    }
    if (key == "workspaces") {
      if (!seen.once(8)) return false;
      hasWorkspaces = !scan.takeNull();
      return !hasWorkspaces || scan.elements([&] {
        std::int64_t tag = 0;
        // The range is checked before the cast because a tag has 16 bits: 65,536 would wrap to 0
        // and quietly turn into no workspace.
        if (!scan.integer(tag) || tag < 0 || tag > 65'535) return false;
        c.workspaces.push_back(static_cast<std::uint16_t>(tag));
        return true;
      });
    }
    if (key == "reasoning") {
      if (!seen.once(16)) return false;
      hasReasoning = !scan.takeNull();
      return !hasReasoning || scan.elements([&] {
        auto& figure = c.reasoning.emplace_back();
        return scan.takeNull() || scan.integer(figure.emplace());
      });
    }
    return false;
  });
  // Strings and rows, bits 1 and 2, must be there; the three other columns may be missing or null
  // and are then passed as null pointers.
  return read && (seen.bits & 3) == 3 &&
         compactDeltasFromColumns(c.strings, c.rows, hasClocks ? &c.clocks : nullptr,
                                  hasWorkspaces ? &c.workspaces : nullptr,
                                  hasReasoning ? &c.reasoning : nullptr, out.mutableRows());
}

// The compact deltas kept as their bytes: their rows counted, their clocks
// checked, the rest read when the rows are.
bool keepDeltasStored(TokenStoredScan& scan, CompactDeltas& out) {
  // Marked before the members are scanned, so that `since` later yields the whole object from its
  // opening brace, which is what `settle` parses.
  const std::size_t start = scan.mark();
  std::size_t rows = 0, clocks = 0;
  bool hasClocks = false, clocked = true;
  TokenStoredSeen seen;
  const auto skip = [&] {
    std::string_view value;
    return scan.skipValue(value);
  };
  const bool read = scan.members([&](std::string_view key) {
    if (key == "strings") return seen.once(1) && skip();
    if (key == "rows") return seen.once(2) && scan.countIntegers(rows);
    if (key == "clocks") {
      if (!seen.once(4)) return false;
      hasClocks = !scan.takeNull();
      // The clocks are the one column whose values are looked at, because `mayLackClocks` must be
      // answerable without reading the rows. A single 0 among them makes `clocked` false.
      return !hasClocks || scan.elements([&] {
        std::int64_t clock = 0;
        ++clocks;
        if (!scan.integer(clock)) return false;
        clocked = clocked && clock != 0;
        return true;
      });
    }
    if (key == "workspaces") {
      std::size_t tags = 0;
      return seen.once(8) && (scan.takeNull() || scan.countIntegers(tags));
    }
    if (key == "reasoning") return seen.once(16) && skip();
    return false;
  });
  // The number of integers must make whole rows, and a clock column must have one entry for each.
  // With 24 integers there are 3 rows, so 3 clocks are needed; 23 integers are refused. This
  // matters because the count is reported by `size()` before any row is read.
  if (!read || (seen.bits & 3) != 3 || rows % 8 != 0 || (hasClocks && clocks != rows / 8))
    return false;
  // Without a clock column the rows are marked as possibly lacking clocks, even though `clocked`
  // is still true from its start value.
  out.keepStored(scan.trusted(), scan.since(start), rows / 8, hasClocks && clocked);
  return true;
}

}  // namespace

// A set `owner_` is what marks the rows as stored: from here `size()` answers with `count` and
// `rows()` reads the bytes first. `stored` must lie within the bytes that `owner` keeps alive, and
// `owner` must not be null, or the object would count as empty.
void CompactDeltas::keepStored(TokenStoredBytes owner, std::string_view stored, std::size_t count,
                               bool clocked) {
  rows_.clear();
  owner_ = std::move(owner);
  stored_ = stored;
  storedCount_ = count;
  storedClocked_ = clocked;
}

// Answers without reading stored rows, which is the reason the flag is kept beside the bytes. For
// stored rows true means only that a clock is not proven for each of them.
bool CompactDeltas::mayLackClocks() const {
  if (owner_) return !storedClocked_;
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const CodexUsageDelta& d) { return d.packedClock == 0; });
}

// Turns stored bytes into rows on the first access and does nothing to `stored_` afterwards, since
// `owner_` being empty marks the rows as read. It changes mutable members from a const method
// without a lock, so one object must not be read for the first time by two threads at once.
void CompactDeltas::settle() const {
  // The local takes over the bytes and keeps them alive until parsing is done, since this may be
  // their last owner, while `owner_` is already empty and `rows_` counts from here on.
  const TokenStoredBytes owner = std::move(owner_);
  owner_.reset();
  // Only bytes that the cache file's digest proves this program wrote are
  // kept, and what it writes reads back; bytes that did not would count as
  // no rows.
  auto& parser = base::PerThread<struct StoredRowsParser, simdjson::dom::parser>();
  simdjson::dom::element root;
  CompactDeltas read;
  // The last argument lets simdjson copy the input when the padding it needs is not there; the
  // view lies somewhere inside a larger buffer. The rows are moved over only after a full read, so
  // a failure leaves the empty list that `keepStored` set.
  if (parser.parse(stored_.data(), stored_.size(), true).get(root) == simdjson::SUCCESS &&
      readDeltas(root, read))
    rows_ = std::move(read.rows_);
}

// The document reader for a whole state. It works on a local state and parser fields, so `out`
// keeps its old value unless everything was read.
bool CodexRolloutFileState::readStored(simdjson::dom::element value, CodexRolloutFileState& out) {
  CodexRolloutFileState s = unreadState();
  ParserFields p;
  std::uint32_t seen = 0;
  return readMembers(value, s, p, seen) && finishRead(s, p, seen, out);
}

// Tries each member in its plain form first; one that fails is rewound and its bytes are collected
// in `rest`. At the end `rest` is parsed as one small document and read by `readMembers` into the
// same state, so a state with one rare member does not need the document reader for all the
// others.
bool CodexRolloutFileState::readStoredScan(TokenStoredScan& scan, CodexRolloutFileState& out) {
  const bool keepRowsStored = scan.trusted() != nullptr;
  CodexRolloutFileState s = unreadState();
  ParserFields p;
  std::uint32_t seen = 0;
  // One bit for each member name already met, separate from `seen`: it covers the optional members
  // too and serves only to find repeats.
  std::uint64_t readKeys = 0;
  // A member the reader does not take in its plain form (the rare members
  // with a tree coding among them) goes, as its bytes, into one object for
  // the document reader.
  std::string& rest = base::PerThread<struct StoredRest, std::string>();
  rest.assign(1, '{');
  // Sets the bit only on success, unlike its namesake in `readMembers`. A required member that
  // fails here gets its bit later, when the document reader takes it from `rest`.
  const auto required = [&](bool ok, int bit) {
    if (ok) seen |= 1u << bit;
    return ok;
  };
  const auto text = [&](std::optional<std::string>& field) {
    field.reset();
    if (scan.takeNull()) return true;
    std::string_view v;
    if (!scan.plainText(v)) return false;
    field.emplace(v);
    return true;
  };
  const auto optionalInt = [&](std::optional<std::int64_t>& field) {
    field.reset();
    return scan.takeNull() || scan.integer(field.emplace());
  };
  const auto totals = [&](std::optional<CodexTokenTotals>& field) {
    field.reset();
    return scan.takeNull() || scanTotals(scan, field.emplace());
  };
  const bool read = scan.members([&](std::string_view key) {
    const std::size_t start = scan.mark();
    // Each `is` call counts one comparison, and the else-if chain stops at the match, so `index`
    // ends as the place of the matching name: 1 for "signature", 2 for "committedOffset", up to 44
    // for the last. Names may be added as long as the count stays below 64, the width of
    // `readKeys`.
    int index = 0;
    const auto is = [&](std::string_view name) {
      ++index;
      return key == name;
    };
    bool ok = false;
    if (is("signature")) {
      s.signature.reset();
      ok = scan.takeNull() || scanSignature(scan, s.signature.emplace());
    } else if (is("committedOffset")) {
      ok = required(scan.integer(s.committedOffset), 0);
    } else if (is("physicalLineIndex")) {
      ok = required(scan.integer(s.physicalLineIndex), 1);
    } else if (is("caughtUp")) {
      ok = required(scan.boolean(s.caughtUp), 2);
    } else if (is("sessionId")) {
      ok = text(s.sessionId);
    } else if (is("forkedFromId")) {
      ok = text(s.forkedFromId);
    } else if (is("forkTimestamp")) {
      ok = text(p.forkTimestamp);
    } else if (is("workspaceTable")) {
      s.workspaceTable.reset();
      // The table is created in the capture, which runs only if the value was not null. Null
      // therefore leaves no table, while an empty array gives an empty one.
      ok = scan.takeNull() || scan.elements([&, &table = s.workspaceTable.emplace()] {
        std::string_view path;
        if (!scan.plainText(path)) return false;
        table.emplace_back(path);
        return true;
      });
    } else if (is("currentUsageWorkspaceTag")) {
      s.currentUsageWorkspaceTag.reset();
      std::int64_t tag = 0;
      ok = scan.takeNull();
      // A tag outside 16 bits leaves `ok` false, and the member goes to the document reader, which
      // decides on it.
      if (!ok && scan.integer(tag) && tag >= 0 && tag <= 65'535) {
        s.currentUsageWorkspaceTag = static_cast<std::uint16_t>(tag);
        ok = true;
      }
    } else if (is("projectPath")) {
      ok = text(s.projectPath);
    } else if (is("isSubagentThread")) {
      ok = required(scan.boolean(s.isSubagentThread), 3);
    } else if (is("didCaptureLeafMetadata")) {
      ok = required(scan.boolean(s.didCaptureLeafMetadata), 4);
    } else if (is("subagentHistoryStartOrdinal")) {
      ok = optionalInt(s.subagentHistoryStartOrdinal);
    } else if (is("usesLocalSubagentBoundary")) {
      ok = required(scan.boolean(s.usesLocalSubagentBoundary), 5);
    } else if (is("candidateBoundaryDependsOnParentTotals")) {
      ok = required(scan.boolean(s.candidateBoundaryDependsOnParentTotals), 6);
    } else if (is("suppressUnownedCopiedPrefix")) {
      ok = required(scan.boolean(s.suppressUnownedCopiedPrefix), 7);
    } else if (is("inheritedTotals")) {
      ok = totals(p.inheritedTotals);
    } else if (is("remainingInheritedTotals")) {
      ok = totals(p.remainingInheritedTotals);
    } else if (is("forkBaselineResolved")) {
      ok = required(scan.boolean(s.forkBaselineResolved), 8);
    } else if (is("hasUnresolvedForkBaseline")) {
      ok = required(scan.boolean(s.hasUnresolvedForkBaseline), 9);
    } else if (is("forkBaseGone")) {
      ok = scan.boolean(s.forkBaseGone);
    } else if (is("previousTotals")) {
      ok = totals(p.previousTotals);
    } else if (is("rawTotalsBaseline")) {
      ok = totals(p.rawTotalsBaseline);
    } else if (is("sawDivergentTotals")) {
      ok = required(scan.boolean(s.sawDivergentTotals), 10);
    } else if (is("tracker")) {
      ok = required(scanTracker(scan, p.tracker), 11);
    } else if (is("currentTurnID")) {
      ok = text(p.currentTurnID);
    } else if (is("currentModel")) {
      ok = text(p.currentModel);
    } else if (is("latestModelObservation")) {
      p.latestModelObservation.reset();
      ok = scan.takeNull() || scanObservation(scan, p.latestModelObservation.emplace());
    } else if (is("modelSpanUncertain")) {
      ok = required(scan.boolean(s.modelSpanUncertain), 12);
    } else if (is("usageRowIndex")) {
      ok = required(scan.integer(s.usageRowIndex), 13);
    } else if (is("lastAcceptedTokenTimestamp")) {
      ok = text(p.lastAcceptedTokenTimestamp);
    } else if (is("deltas")) {
      // With an owner for the bytes the deltas are only counted and kept, otherwise they are read
      // now. Deltas in the older array form suit neither way and reach `readDeltas` by way of
      // `rest`.
      ok = required(keepRowsStored ? keepDeltasStored(scan, s.deltas) : scanDeltas(scan, s.deltas),
                    14);
    } else if (is("lastEventAt")) {
      s.lastEventAt.reset();
      ok = scan.takeNull() || scan.number(s.lastEventAt.emplace().sinceReference);
    } else if (is("droppedUsageLines")) {
      ok = required(scan.integer(s.droppedUsageLines), 15);
    } else if (is("permanentlyIncomplete")) {
      ok = required(scan.boolean(s.permanentlyIncomplete), 16);
    } else if (is("deferredRetryEpoch")) {
      s.deferredRetryEpoch.reset();
      ok = scan.takeNull() || scan.unsignedInteger(s.deferredRetryEpoch.emplace());
    } else if (is("timeZoneIdentifier")) {
      ok = text(s.timeZoneIdentifier);
    } else if (is("accountingVersion")) {
      ok = optionalInt(s.accountingVersion);
    } else if (is("usageSuspectVersion")) {
      ok = optionalInt(s.usageSuspectVersion);
    } else if (is("resumeState") || is("historyBase") || is("subagentCounterSemantics") ||
               is("pendingSubagentLines") || is("bufferedUnresolvedForkLines")) {
      ok = false;  // the tree coding's
    } else {
      // With index 0 the repeat check is skipped, so unknown names may come more than once. Since
      // `ok` is still false, they travel through `rest` as well.
      index = 0;  // not a member: the document reader passes over it too
    }
    // A member given twice counts with its last value in the document
    // reader: that reader takes the whole state.
    if (index != 0) {
      const std::uint64_t bit = std::uint64_t{1} << index;
      // Gives up on the whole state rather than on this member. An earlier copy may already be in
      // `rest` while this one was read directly, and the order of the two would then be lost.
      if (readKeys & bit) return false;
      readKeys |= bit;
    }
    if (ok) return true;
    // The failed attempt may have stopped in the middle of the value, so the scanner goes back to
    // its start before the value is passed over as a whole.
    scan.rewind(start);
    std::string_view member;
    if (!scan.skipValue(member)) return false;
    // A length above 1 means a member already follows the opening brace, so a comma is due. Two
    // collected members give a form such as {"resumeState":{...},"historyBase":{...}}.
    if (rest.size() > 1) rest.push_back(',');
    rest.push_back('"');
    rest.append(key);
    rest.append("\":");
    rest.append(member);
    return true;
  });
  if (!read) return false;
  // When every member was taken in its plain form, `rest` is still the lone brace and no parser
  // runs at all.
  if (rest.size() > 1) {
    rest.push_back('}');
    auto& parser = base::PerThread<struct StoredRestParser, simdjson::dom::parser>();
    simdjson::dom::element root;
    // `readMembers` sets only the fields of the members it meets and adds to the same `seen`, so
    // the values read by the scanner stay. Each optional member it reads is reset first, which
    // removes what a failed attempt left behind.
    if (parser.parse(rest.data(), rest.size(), true).get(root) != simdjson::SUCCESS ||
        !readMembers(root, s, p, seen))
      return false;
  }
  // The required bits of both passes are judged together here; a member that neither pass could
  // read has already refused the state or leaves its bit unset.
  return finishRead(s, p, seen, out);
}

}  // namespace oskel::engine
