/*
 * Converts the parse state of a Codex rollout file, with its usage deltas, to JSON and back, and
 * gives deltas their texts, equality and claim hashes. In memory a delta names its day, turn and
 * model by symbols of the process-wide identifier table; writing turns these into positions in a
 * list of strings stored with the deltas, and reading interns the strings again. The compact form
 * keeps deltas as number columns that are checked together before any delta is handed out. A state
 * also carries the time zone and version marks by which reusable() decides whether it still holds.
 */
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include "engine/core/access/state_location.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/core/tokens/usage_clock_index.h"

namespace oskel::engine {
namespace {

TokenSymbols& symbols() {
  return TokenSymbols::identifiers();
}

// Symbol 0 stands for an absent text, here and in symbolOf, its inverse.
std::optional<std::string> textOf(std::uint32_t symbol) {
  if (symbol == 0) return std::nullopt;
  return symbols().text(symbol);
}

std::uint32_t symbolOf(const std::optional<std::string>& text) {
  return text ? symbols().intern(*text) : 0;
}

[[noreturn]] void malformed() {
  base::throwDecode("rows: malformed compact deltas");
}

// Stored flags map to presence as negative to 0 (not stated), 0 to 1 (false) and positive to 2
// (true). flagOfPresence writes -1, 0 and 1, so a stored 7 is read as 2 and written back as 1.
std::uint8_t presenceOfFlag(std::int64_t flag) {
  return flag < 0 ? 0 : flag == 0 ? 1 : 2;
}
std::int64_t flagOfPresence(std::uint8_t presence) {
  return presence == 0 ? -1 : presence == 1 ? 0 : 1;
}

}  // namespace

// MARK: deltas

std::string CodexUsageDelta::dayKey() const {
  return symbols().text(dayKeySymbol);
}

std::optional<Instant> CodexUsageDelta::clock() const {
  return UsageRecordClock::unpackedInstant(packedClock);
}

std::optional<OutputTimestampBasis> CodexUsageDelta::clockBasis() const {
  return UsageRecordClock::unpackedBasis(packedClock);
}

// Builds the owner text on each call. A loop over many deltas of one file can build it once with
// claimOwner and use the overload that takes the owner.
TokenClaimHash CodexUsageDelta::claimHash(const std::optional<std::string>& sessionId,
                                          const std::string& fileIdentity) const {
  return claimHash(claimOwner(sessionId, fileIdentity));
}

// With a session id, files of the same session share an owner, so a delta copied between them
// makes the same claim. Without one the claim is tied to the file. The prefixes keep a session id
// and a file identity with equal text apart.
std::string CodexUsageDelta::claimOwner(const std::optional<std::string>& sessionId,
                                        const std::string& fileIdentity) {
  return sessionId ? "session:" + *sessionId : "file:" + fileIdentity;
}

// The hash covers owner, turn, event index, day, input, cached and output. Model, clock, workspace
// tag and reasoning are left out, so deltas that differ only in those make the same claim.
TokenClaimHash CodexUsageDelta::claimHash(std::string_view owner) const {
  // A merge asks this of every delta: the turn and the day come out of the
  // table under one hold of its lock, the figures are written in place.
  TokenSharedString turn, day;
  {
    TokenSymbols& table = symbols();
    // resolveLocked is called with the lock held, and the shared strings are copied out under it,
    // because their texts are read for the hash after the lock is released.
    std::lock_guard guard(table.lock());
    if (const TokenSharedString* t = table.resolveLocked(turnIDSymbol)) turn = *t;
    if (const TokenSharedString* d = table.resolveLocked(dayKeySymbol)) day = *d;
  }
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 always suffice and
  // the error code of to_chars need not be looked at. No terminator is written; the length comes
  // from the returned end.
  char buffer[4][24];
  std::string_view figures[4];
  const std::int64_t values[4] = {eventIndex, input, cached, output};
  for (int i = 0; i < 4; ++i) {
    const auto end = std::to_chars(buffer[i], buffer[i] + sizeof buffer[i], values[i]).ptr;
    figures[i] = std::string_view(buffer[i], static_cast<std::size_t>(end - buffer[i]));
  }
  // A symbol that does not resolve enters as an empty text in its place, so the order and number
  // of the hashed parts stay the same.
  return TokenClaimHash({owner, turn ? std::string_view(*turn) : std::string_view(), figures[0],
                         day ? std::string_view(*day) : std::string_view(), figures[1], figures[2],
                         figures[3]});
}

// Presence 2 marks a reasoning figure not yet decided on; accepting makes it 1, refusing makes it
// 0 and clears the value. Other presences are left as they are, so a second call changes nothing.
// Both JSON forms write a figure only at presence 1, so an undecided one is stored as absent.
void CodexUsageDelta::finishReasoningReplay(bool accepted) {
  if (reasoningPresence != 2) return;
  if (accepted) {
    reasoningPresence = 1;
  } else {
    reasoningPresence = 0;
    reasoningValue = 0;
  }
}

// Clock, workspace tag and reasoning do not take part: deltas that differ only there are equal.
// The numbers are compared first, so the symbol table is asked only when they agree.
bool CodexUsageDelta::operator==(const CodexUsageDelta& o) const {
  if (input != o.input || cached != o.cached || output != o.output || eventIndex != o.eventIndex ||
      inputCachePresence != o.inputCachePresence)
    return false;
  auto& table = symbols();
  return table.equal(dayKeySymbol, o.dayKeySymbol) && table.equal(turnIDSymbol, o.turnIDSymbol) &&
         table.equal(modelSymbol, o.modelSymbol);
}

// The one-object form of a delta. It carries neither the clock nor the workspace tag; the compact
// form below does.
Json toJson(const CodexUsageDelta& v) {
  JsonObjectWriter w;
  w.field("dayKey", v.dayKey())
      .optional("turnID", textOf(v.turnIDSymbol))
      .field("eventIndex", v.eventIndex);
  w.optional("model", textOf(v.modelSymbol))
      .field("input", v.input)
      .field("cached", v.cached)
      .field("output", v.output);
  // Left out when not stated, so that reading can tell "not stated" from false.
  if (v.inputCachePresence != 0) w.field("inputIncludesCache", v.inputCachePresence == 2);
  if (v.reasoningPresence == 1) w.field("reasoning", v.reasoningValue);
  return w.take();
}

void fromJson(const Json& j, CodexUsageDelta& out) {
  JsonObjectReader r(j, "a usage delta");
  std::string day;
  std::optional<std::string> turn, model;
  std::optional<bool> includesCache;
  std::optional<std::int64_t> reasoning;
  r.required("dayKey", day);
  r.optional("turnID", turn);
  r.required("eventIndex", out.eventIndex);
  r.optional("model", model);
  r.required("input", out.input);
  r.required("cached", out.cached);
  r.required("output", out.output);
  r.optional("inputIncludesCache", includesCache);
  r.optional("reasoning", reasoning);
  out.dayKeySymbol = symbols().intern(day);
  out.turnIDSymbol = symbolOf(turn);
  out.modelSymbol = symbolOf(model);
  out.inputCachePresence = !includesCache ? 0 : *includesCache ? 2 : 1;
  out.reasoningPresence = reasoning ? 1 : 0;
  out.reasoningValue = reasoning.value_or(0);
  // This form has no clock or workspace, so both are zeroed in case `out` held a delta before.
  out.packedClock = 0;
  out.workspaceTag = 0;
}

// Writes eight numbers per delta into one flat list, with clocks, workspaces and reasoning as
// columns beside it. If the day is string 0 and the model string 1, a delta with no turn, event 3,
// input 100, cached 40, output 20 and cache presence 2 becomes 0, -1, 3, 1, 100, 40, 20, 1.
// Symbols themselves are not stored, since they belong to the table of the running process.
Json toJson(const CompactDeltas& v) {
  TokenStoredStrings strings;
  const auto index = [&](std::uint32_t symbol) -> std::int64_t {
    return symbol ? strings.index(symbol) : -1;
  };
  Json rows = Json::array();
  Json clocks = Json::array();
  Json workspaces = Json::array();
  Json reasoning = Json::array();
  bool anyReasoning = false;
  for (const auto& d : v.rows()) {
    // The day goes in without the -1 case: the reader refuses a row whose day index is negative,
    // while turn and model may be absent.
    rows.push_back(strings.index(d.dayKeySymbol));
    rows.push_back(index(d.turnIDSymbol));
    rows.push_back(d.eventIndex);
    rows.push_back(index(d.modelSymbol));
    rows.push_back(d.input);
    rows.push_back(d.cached);
    rows.push_back(d.output);
    rows.push_back(flagOfPresence(d.inputCachePresence));
    clocks.push_back(d.packedClock);
    workspaces.push_back(d.workspaceTag);
    if (d.reasoningPresence == 1) {
      anyReasoning = true;
      reasoning.push_back(d.reasoningValue);
    } else {
      // A null keeps the column in step with the rows; a column of another length is refused on
      // reading.
      reasoning.push_back(nullptr);
    }
  }
  JsonObjectWriter w;
  // The strings are gathered by the index calls in the loop, so their texts can be taken only
  // after it.
  w.field("strings", strings.texts()).raw("rows", std::move(rows)).raw("clocks", std::move(clocks));
  w.raw("workspaces", std::move(workspaces));
  // With no figure at all the column is omitted, which reads back as no reasoning for any delta.
  if (anyReasoning) w.raw("reasoning", std::move(reasoning));
  return w.take();
}

void fromJson(const Json& j, CompactDeltas& out) {
  out = CompactDeltas();
  // Anything without a "strings" member is read as a plain list of delta objects, whose clocks and
  // workspace tags come out as zero.
  if (!j.is_object() || !j.contains("strings")) {
    fromJson(j, out.mutableRows());
    return;
  }
  JsonObjectReader r(j, "compact deltas");
  std::vector<std::string> strings;
  std::vector<std::int64_t> rows;
  std::optional<std::vector<std::int64_t>> clocks;
  std::optional<std::vector<std::uint16_t>> workspaces;
  r.required("strings", strings);
  r.required("rows", rows);
  r.optional("clocks", clocks);
  r.optional("workspaces", workspaces);
  // A figure or null per delta.
  std::optional<std::vector<std::optional<std::int64_t>>> reasoning;
  // Taken entry by entry because null is allowed: it means no figure, which is not the same as a
  // stored 0.
  if (const Json* column = r.find("reasoning")) {
    if (!column->is_array()) base::throwWrongType("an array", *column);
    reasoning.emplace();
    for (const Json& figure : *column) {
      if (figure.is_null()) {
        reasoning->push_back(std::nullopt);
      } else {
        std::int64_t value = 0;
        fromJson(figure, value);
        reasoning->push_back(value);
      }
    }
  }
  // The views point into `strings`, which must stay alive and unchanged until the call below has
  // interned them.
  const std::vector<std::string_view> views(strings.begin(), strings.end());
  if (!compactDeltasFromColumns(views, rows, clocks ? &*clocks : nullptr,
                                workspaces ? &*workspaces : nullptr,
                                reasoning ? &*reasoning : nullptr, out.mutableRows()))
    malformed();
}

// Returns false on malformed columns rather than throwing, and leaves `out` untouched in that
// case. A null column pointer means the column was not stored: clocks and workspace tags are then
// 0 and reasoning is absent.
bool compactDeltasFromColumns(const std::vector<std::string_view>& strings,
                              const std::vector<std::int64_t>& rows,
                              const std::vector<std::int64_t>* clocks,
                              const std::vector<std::uint16_t>* workspaces,
                              const std::vector<std::optional<std::int64_t>>* reasoning,
                              std::vector<CodexUsageDelta>& out) {
  // Two deltas take 16 numbers; 15 or 17 are refused. The side columns must then have exactly one
  // entry per delta, since the loop reads them by position without a further check.
  if (rows.size() % 8 != 0) return false;
  const std::size_t n = rows.size() / 8;
  if ((clocks && clocks->size() != n) || (workspaces && workspaces->size() != n) ||
      (reasoning && reasoning->size() != n))
    return false;
  const auto count = static_cast<std::int64_t>(strings.size());
  // Remembers the symbol of a string once it is interned, as days and models tend to repeat across
  // rows. Zero can mark "not yet looked up" because it is the symbol for an absent text.
  std::vector<std::uint32_t> interned(strings.size(), 0);
  TokenSymbols& table = symbols();
  const auto symbolAt = [&](std::int64_t i) {
    auto& s = interned[static_cast<std::size_t>(i)];
    if (s == 0) s = table.intern(strings[static_cast<std::size_t>(i)]);
    return s;
  };
  std::vector<CodexUsageDelta> deltas;
  deltas.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int64_t* row = rows.data() + k * 8;
    // Must come before symbolAt, which does not check its index. With three strings, day 0, turn
    // -1 and model 2 pass, while model 3 or day -1 refuses the whole set. With no strings, any row
    // is refused, as its day has nothing to point to.
    if (row[0] < 0 || row[0] >= count || row[1] >= count || row[3] >= count) return false;
    CodexUsageDelta& d = deltas.emplace_back();
    d.dayKeySymbol = symbolAt(row[0]);
    d.turnIDSymbol = row[1] < 0 ? 0 : symbolAt(row[1]);
    d.eventIndex = row[2];
    d.modelSymbol = row[3] < 0 ? 0 : symbolAt(row[3]);
    d.input = row[4];
    d.cached = row[5];
    d.output = row[6];
    d.inputCachePresence = presenceOfFlag(row[7]);
    d.packedClock = clocks ? (*clocks)[k] : 0;
    d.workspaceTag = workspaces ? (*workspaces)[k] : 0;
    if (reasoning && (*reasoning)[k]) {
      d.reasoningPresence = 1;
      d.reasoningValue = *(*reasoning)[k];
    }
  }
  // Handed over only once the last row has passed, so a bad row late in the list does not leave
  // half the deltas behind.
  out = std::move(deltas);
  return true;
}

// MARK: small records

Json toJson(const CodexBufferedLine& v) {
  return JsonObjectWriter()
      .field("lineIndex", v.lineIndex)
      .optional("ordinal", v.ordinal)
      .field("endOffset", v.endOffset)
      .field("line", v.line)
      .take();
}

void fromJson(const Json& j, CodexBufferedLine& out) {
  JsonObjectReader r(j, "a buffered line");
  r.required("lineIndex", out.lineIndex);
  r.optional("ordinal", out.ordinal);
  r.required("endOffset", out.endOffset);
  r.required("line", out.line);
}

Json toJson(const CodexModelObservation& v) {
  return JsonObjectWriter().field("at", v.at).optional("model", v.model).take();
}

void fromJson(const Json& j, CodexModelObservation& out) {
  JsonObjectReader r(j, "a model observation");
  r.required("at", out.at);
  r.optional("model", out.model);
}

Json toJson(const CodexTokenSnapshot& v) {
  return JsonObjectWriter()
      .field("timestamp", v.timestamp)
      .optional("last", v.last)
      .optional("total", v.total)
      .take();
}

void fromJson(const Json& j, CodexTokenSnapshot& out) {
  JsonObjectReader r(j, "a token snapshot");
  r.required("timestamp", out.timestamp);
  r.optional("last", out.last);
  r.optional("total", out.total);
}

// MARK: the state

void CodexRolloutFileState::setUsageWorkspace(const std::optional<std::string>& path) {
  // Tag 0 means no workspace. It is the outcome for a missing path, for one that is not absolute,
  // and for a new folder when the table is full.
  std::uint16_t tag = 0;
  if (path && WindowsPaths::isAbsolute(*path)) {
    // Lookup and storage both use the engine form, so paths which that form makes equal share one
    // tag.
    const std::string folder = WindowsPaths::engineForm(*path);
    // Without a table this is a default iterator that must not be compared with anything, so the
    // test below asks for the table first.
    const auto known = workspaceTable
                           ? std::find(workspaceTable->begin(), workspaceTable->end(), folder)
                           : std::vector<std::string>::iterator();
    if (workspaceTable && known != workspaceTable->end()) {
      // Tags are positions plus one, as 0 is taken: the folder at index 2 has tag 3. Removing or
      // reordering entries would change what tags already handed out refer to.
      tag = static_cast<std::uint16_t>(known - workspaceTable->begin() + 1);
    } else if (!workspaceTable || workspaceTable->size() < kMaxWorkspaces) {
      if (!workspaceTable) workspaceTable.emplace();
      workspaceTable->push_back(folder);
      // The folder is already appended, so the size equals its index plus one.
      tag = static_cast<std::uint16_t>(workspaceTable->size());
    }
  }
  currentUsageWorkspaceTag = tag;
}

// Keeps the observation with the latest instant. At equal instants the greater model text wins and
// an absent model counts as empty, so "a" and "b" seen at the same instant leave "b" in either
// order.
void CodexRolloutFileState::recordModelObservation(Instant at,
                                                   const std::optional<std::string>& model) {
  auto& held = parserFields().latestModelObservation;
  bool replace = !held;
  if (held) {
    if (at == held->at) {
      replace = held->model.value_or("") < model.value_or("");
    } else {
      replace = at > held->at;
    }
  }
  // Mutable access is taken only when something changes; `held` refers into the parser fields and
  // is not read after it.
  if (replace) mutableParserFields().latestModelObservation = CodexModelObservation{at, model};
}

void CodexRolloutFileState::shareIdentifiers() {
  // The deltas already name their texts by symbols of the one process-wide
  // table; the time zone is interned so that the table keeps one copy of it.
  if (timeZoneIdentifier) (void)symbols().shared(*timeZoneIdentifier);
}

// The deltas hold local day keys, so a state from another time zone, or with none recorded, cannot
// be reused. The two version marks count only for the states they bear on.
bool CodexRolloutFileState::reusable(const std::string& calendarTimeZoneID) const {
  if (timeZoneIdentifier != calendarTimeZoneID) return false;
  // An accounting version other than the current one rules out states that continue a history or
  // have subagentCounterSemantics set; other states pass.
  if (accountingVersion != kAccountingVersion && (continuesHistory() || subagentCounterSemantics))
    return false;
  // The suspect version matters only when usage lines were dropped: with 0 dropped any version
  // passes, with 2 dropped it has to be the current one.
  return droppedUsageLines == 0 || usageSuspectVersion == kUsageSuspectVersion;
}

// The parser fields are written flat among the others, under names that fromJson repeats. What
// goes out through `field` is read there as required, so a member removed or renamed on one side
// only makes stored states unreadable.
Json toJson(const CodexRolloutFileState& v) {
  const auto& p = v.parserFields();
  JsonObjectWriter w;
  w.optional("signature", v.signature)
      .field("committedOffset", v.committedOffset)
      .optional("resumeState", v.resumeState)
      .field("physicalLineIndex", v.physicalLineIndex)
      .field("caughtUp", v.caughtUp)
      .optional("sessionId", v.sessionId)
      .optional("forkedFromId", v.forkedFromId)
      .optional("forkTimestamp", p.forkTimestamp)
      .optional("historyBase", v.historyBase)
      .optional("workspaceTable", v.workspaceTable)
      .optional("currentUsageWorkspaceTag", v.currentUsageWorkspaceTag)
      .optional("projectPath", v.projectPath)
      .field("isSubagentThread", v.isSubagentThread)
      .field("didCaptureLeafMetadata", v.didCaptureLeafMetadata)
      .optional("subagentHistoryStartOrdinal", v.subagentHistoryStartOrdinal)
      .optional("subagentCounterSemantics", v.subagentCounterSemantics)
      .field("usesLocalSubagentBoundary", v.usesLocalSubagentBoundary)
      .field("candidateBoundaryDependsOnParentTotals", v.candidateBoundaryDependsOnParentTotals)
      .field("suppressUnownedCopiedPrefix", v.suppressUnownedCopiedPrefix)
      .optional("inheritedTotals", p.inheritedTotals)
      .optional("remainingInheritedTotals", p.remainingInheritedTotals)
      .field("forkBaselineResolved", v.forkBaselineResolved)
      .field("hasUnresolvedForkBaseline", v.hasUnresolvedForkBaseline)
      .optional("forkBaseGone", v.forkBaseGone ? std::optional<bool>(true) : std::nullopt)
      .optional("pendingSubagentLines", v.pendingSubagentLines)
      .optional("bufferedUnresolvedForkLines", v.bufferedUnresolvedForkLines)
      .optional("previousTotals", p.previousTotals)
      .optional("rawTotalsBaseline", p.rawTotalsBaseline)
      .field("sawDivergentTotals", v.sawDivergentTotals)
      .field("tracker", p.tracker)
      .optional("currentTurnID", p.currentTurnID)
      .optional("currentModel", p.currentModel)
      .optional("latestModelObservation", p.latestModelObservation)
      .field("modelSpanUncertain", v.modelSpanUncertain)
      .field("usageRowIndex", v.usageRowIndex)
      .optional("lastAcceptedTokenTimestamp", p.lastAcceptedTokenTimestamp)
      .field("deltas", v.deltas)
      .optional("lastEventAt", v.lastEventAt)
      .field("droppedUsageLines", v.droppedUsageLines)
      .field("permanentlyIncomplete", v.permanentlyIncomplete)
      .optional("deferredRetryEpoch", v.deferredRetryEpoch)
      .optional("timeZoneIdentifier", v.timeZoneIdentifier)
      .optional("accountingVersion", v.accountingVersion)
      .optional("usageSuspectVersion", v.usageSuspectVersion);
  return w.take();
}

// Starts from a fresh state, so nothing `out` held before survives. Parser fields are gathered
// apart in `p` and installed at the end.
void fromJson(const Json& j, CodexRolloutFileState& out) {
  out = CodexRolloutFileState();
  JsonObjectReader r(j, "a rollout state");
  CodexRolloutFileState::ParserFields p;
  r.optional("signature", out.signature);
  r.required("committedOffset", out.committedOffset);
  r.optional("resumeState", out.resumeState);
  r.required("physicalLineIndex", out.physicalLineIndex);
  r.required("caughtUp", out.caughtUp);
  r.optional("sessionId", out.sessionId);
  r.optional("forkedFromId", out.forkedFromId);
  r.optional("forkTimestamp", p.forkTimestamp);
  r.optional("historyBase", out.historyBase);
  // Workspace tags are positions in this table, so its order has to come back as it was written.
  r.optional("workspaceTable", out.workspaceTable);
  r.optional("currentUsageWorkspaceTag", out.currentUsageWorkspaceTag);
  r.optional("projectPath", out.projectPath);
  r.required("isSubagentThread", out.isSubagentThread);
  r.required("didCaptureLeafMetadata", out.didCaptureLeafMetadata);
  r.optional("subagentHistoryStartOrdinal", out.subagentHistoryStartOrdinal);
  r.optional("subagentCounterSemantics", out.subagentCounterSemantics);
  r.required("usesLocalSubagentBoundary", out.usesLocalSubagentBoundary);
  r.required("candidateBoundaryDependsOnParentTotals", out.candidateBoundaryDependsOnParentTotals);
  r.required("suppressUnownedCopiedPrefix", out.suppressUnownedCopiedPrefix);
  r.optional("inheritedTotals", p.inheritedTotals);
  r.optional("remainingInheritedTotals", p.remainingInheritedTotals);
  r.required("forkBaselineResolved", out.forkBaselineResolved);
  r.required("hasUnresolvedForkBaseline", out.hasUnresolvedForkBaseline);
  // Written only when true, so a missing key leaves the value of a fresh state.
  if (r.has("forkBaseGone")) r.required("forkBaseGone", out.forkBaseGone);
  r.optional("pendingSubagentLines", out.pendingSubagentLines);
  r.optional("bufferedUnresolvedForkLines", out.bufferedUnresolvedForkLines);
  r.optional("previousTotals", p.previousTotals);
  r.optional("rawTotalsBaseline", p.rawTotalsBaseline);
  r.required("sawDivergentTotals", out.sawDivergentTotals);
  r.required("tracker", p.tracker);
  r.optional("currentTurnID", p.currentTurnID);
  r.optional("currentModel", p.currentModel);
  r.optional("latestModelObservation", p.latestModelObservation);
  r.required("modelSpanUncertain", out.modelSpanUncertain);
  r.required("usageRowIndex", out.usageRowIndex);
  r.optional("lastAcceptedTokenTimestamp", p.lastAcceptedTokenTimestamp);
  // Read through the CompactDeltas reader, so either stored form of the deltas is accepted here.
  r.required("deltas", out.deltas);
  r.optional("lastEventAt", out.lastEventAt);
  r.required("droppedUsageLines", out.droppedUsageLines);
  r.required("permanentlyIncomplete", out.permanentlyIncomplete);
  r.optional("deferredRetryEpoch", out.deferredRetryEpoch);
  r.optional("timeZoneIdentifier", out.timeZoneIdentifier);
  // Whatever a fresh state holds in these two is cleared, so that a mark can come only from the
  // stored text. With none stored, reusable() sees a version that differs from the current one.
  out.accountingVersion.reset();
  out.usageSuspectVersion.reset();
  r.optional("accountingVersion", out.accountingVersion);
  r.optional("usageSuspectVersion", out.usageSuspectVersion);
  // Reached only after the reads above have succeeded; `p` is moved from here and must not be used
  // afterwards.
  out.parser = TokenIndirect<CodexRolloutFileState::ParserFields>(std::move(p));
}

}  // namespace oskel::engine
