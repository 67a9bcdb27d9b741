// Moving counted events and unkeyed buckets into and out of the Claude
// source's aggregates, and what a session derives from what is left.

#include <algorithm>
#include <utility>

#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

using FieldAmount = TokenFieldTotals::Amount;

// An amount the event did not report stays absent here instead of becoming 0, so totals can tell
// "not recorded" from "recorded as zero".
struct EventFields {
  FieldAmount input, output, cacheRead, cacheWrite, cacheWrite1h, total;
};

// The event stores plain numbers plus presence bits, and a value counts only if its bit is set.
// With the output bit clear, outputValue is ignored and the amount is absent, even if the number
// is not 0.
EventFields fieldsOf(const ClaudeCompactEvent& e) {
  const auto when = [&](std::uint8_t bit, std::int64_t value) {
    return e.has(bit) ? FieldAmount(value) : std::nullopt;
  };
  return EventFields{when(ClaudeCompactEvent::kInput, e.inputValue),
                     when(ClaudeCompactEvent::kOutput, e.outputValue),
                     when(ClaudeCompactEvent::kCacheRead, e.cacheReadValue),
                     when(ClaudeCompactEvent::kCacheCreate, e.cacheCreateValue),
                     when(ClaudeCompactEvent::kCacheCreate1h, e.cacheCreate1hValue),
                     e.recordedTokens().total};
}

// Passes the same six amounts in the same order as subtractFields. The pair must stay matched, or
// taking an event out would no longer undo putting it in.
void addFields(TokenFieldTotals& t, const EventFields& f) {
  t.add(f.input, f.output, f.cacheRead, f.cacheWrite, f.cacheWrite1h, f.total);
}
void subtractFields(TokenFieldTotals& t, const EventFields& f) {
  t.subtract(f.input, f.output, f.cacheRead, f.cacheWrite, f.cacheWrite1h, f.total);
}

// Symbol 0 means the event names no model. It gives the default key, the same one a bucket without
// a model gets, so both kinds of usage meet in one model entry.
TokenModelKey modelOf(std::uint32_t symbol) {
  if (symbol == 0) return TokenModelKey{};
  return TokenModelKey{std::nullopt, TokenSymbols::identifiers().text(symbol)};
}

TokenModelKey modelOf(const ClaudeUnkeyedBucketKey& key) {
  if (!key.model) return TokenModelKey{};
  return TokenModelKey{std::nullopt, *key.model};
}

// An event without a day key has no usable time, even though its timestamp field holds a value.
// addContrib applies the same rule by testing whether the day text is empty.
std::optional<Instant> eventTime(const ClaudeCompactEvent& e) {
  if (e.dayKeySymbol == 0 || TokenSymbols::identifiers().text(e.dayKeySymbol).empty())
    return std::nullopt;
  return e.timestamp;
}

// What an event that a file contributes counts towards.
struct EventView {
  TokenSessionKey session;
  std::string day;  // empty for an undated event
  TokenModelKey model;
  // Absent when the event has no day, as eventTime decides.
  std::optional<Instant> at;
  EventFields fields;
};

// The storage root comes from the contributing file and the session ID from the event, so the same
// ID under two roots counts as two sessions.
EventView viewOf(const ClaudeCompactEvent& e, const ClaudeTokenRecordSource::MergeMeta& meta) {
  return EventView{TokenSessionKey{AgentKind::claude, meta.canonicalRoot,
                                   TokenSymbols::identifiers().text(e.sessionIdSymbol)},
                   TokenSymbols::identifiers().text(e.dayKeySymbol), modelOf(e.modelSymbol),
                   eventTime(e), fieldsOf(e)};
}

}  // namespace

// Serves both directions: subtractContrib passes the output negated, so the entry made when the
// event was added is cancelled at the same session, day, model and time.
void ClaudeTokenRecordSource::eventToHourly(const TokenSessionKey& session, const std::string& day,
                                            const TokenModelKey& model,
                                            std::optional<std::int64_t> output,
                                            std::optional<Instant> at) {
  auto& hourly = hourlyKnown();
  // No retained set means that all days are accepted. A day outside the set is skipped for
  // additions and subtractions alike, which keeps the two balanced.
  if (hourly.retainedDays() && !hourly.retainedDays()->contains(day)) return;
  hourly.addClock(session, day, model, output, at, OutputTimestampBasis::assistantMessage);
}

// contributedSessions is the reverse of mergeContributors: from a file to the sessions it counts
// towards. lowerContribution and storeAddition keep the two in step.
void ClaudeTokenRecordSource::noteContribution(const TokenSessionKey& session,
                                               const std::string& path) {
  contributedSessions[path].insert(session);
}

void ClaudeTokenRecordSource::dropContribution(const TokenSessionKey& session,
                                               const std::string& path) {
  // The memo may point straight at a count inside mergeContributors. Clearing it makes the next
  // addition look its entry up again instead of writing through an old pointer.
  reconcileMemo_.count = nullptr;
  const auto it = contributedSessions.find(path);
  if (it == contributedSessions.end()) return;
  it->second.erase(session);
  // A file with no sessions left loses its entry, so a path found in this map has at least one
  // session.
  if (it->second.empty()) contributedSessions.erase(it);
}

// True unless some contributor is known to be inexact. For the given path the caller's meta is
// judged instead of the stored one, since the two may differ while the file is being merged. A
// contributor without stored meta does not count against the session.
bool ClaudeTokenRecordSource::contributorsExact(const TokenSessionKey& session,
                                                const std::string& path,
                                                const MergeMeta& meta) const {
  const auto it = mergeContributors.find(session);
  if (it == mergeContributors.end()) return true;
  for (const auto& [contributor, count] : it->second) {
    if (contributor == path) {
      if (!meta.exact) return false;
      continue;
    }
    const auto m = mergeMeta.find(contributor);
    if (m != mergeMeta.end() && !m->second.exact) return false;
  }
  return true;
}

// A session is complete only if all its contributors with known meta are exact, and has data loss
// if one of them had it. With files exact/no loss and inexact/loss, the result is complete = false
// and sawDataLoss = true. It writes to the stored session, so a changed accumulator must be stored
// before this runs.
void ClaudeTokenRecordSource::recomputeCompleteness(const TokenSessionKey& session) {
  reconcileMemo_.count = nullptr;
  const auto contributors = mergeContributors.find(session);
  if (contributors == mergeContributors.end()) return;
  dirtySessionPublications.insert(session);
  const auto accum = mergeSessions.find(session);
  if (accum == mergeSessions.end()) return;
  bool complete = true, loss = false;
  for (const auto& [path, count] : contributors->second) {
    const auto m = mergeMeta.find(path);
    if (m == mergeMeta.end()) continue;
    complete = complete && m->second.exact;
    loss = loss || m->second.hadDataLoss;
  }
  accum->second.complete = complete;
  accum->second.sawDataLoss = loss;
}

// Adds a bucket's hourly output with sign 1 and takes it out with -1: an hour holding 40 tokens
// enters as 40 and leaves as -40. The meta passed for removal must still hold the hours that were
// added.
void ClaudeTokenRecordSource::bucketHoursToHourly(const TokenSessionKey& session,
                                                  const ClaudeUnkeyedBucketKey& key,
                                                  const TokenModelKey& model, const MergeMeta& meta,
                                                  int sign) {
  auto& hourly = hourlyKnown();
  // Done before the lookup, so the day and model are touched even when the bucket has no hours
  // recorded.
  hourly.touch(key.dayKey, model);
  const auto hours = meta.mergedUnkeyedHours.find(key);
  if (hours == meta.mergedUnkeyedHours.end()) return;
  for (const auto& [hour, output] : hours->second)
    hourly.addClock(session, key.dayKey, model, sign * output, hour,
                    OutputTimestampBasis::assistantMessage);
}

// Raises the file's event count for a session and refreshes what the session takes from the file.
// For a run of single events of one session from one file, the first call does the full work and
// leaves a pointer to the count; the following calls just add through it.
void ClaudeTokenRecordSource::storeAddition(const TokenSessionKey& session, const std::string& path,
                                            const MergeMeta& meta, SessionAccum& accum,
                                            std::int64_t events) {
  ReconcileMemo& memo = reconcileMemo_;
  // Compares addresses, not contents, so it holds only for callers passing the cached key from
  // addedKeys and the very path object the memo names. The batch flush passes its groups' own
  // keys, so it takes the full route and leaves the memo empty.
  const bool sameRun = memo.path == &path && &session == &addedKeys_.session;
  if (sameRun && memo.count && memo.sessionGeneration == addedKeys_.generation) {
    // The contributor, the session's root and completeness and its place
    // among the sessions to publish are as the last addition left them.
    *memo.count += events;
    accum.complete = memo.complete;
    return;
  }
  // The entry must exist before contributorsExact runs below: that walk judges this file's meta
  // only if the file is among the session's contributors.
  std::int64_t& count = mergeContributors[session][path];
  count += events;
  noteContribution(session, path);
  if (accum.storageRoot != meta.canonicalRoot) accum.storageRoot = meta.canonicalRoot;
  if (accum.projectDirName != meta.projectDirName) accum.projectDirName = meta.projectDirName;
  accum.complete = contributorsExact(session, path, meta);
  dirtySessionPublications.insert(session);
  // The pointer is good only while the entry stays put, which is why lowerContribution,
  // dropContribution, settleAfterSubtraction and recomputeCompleteness all reset it.
  memo.count = sameRun ? &count : nullptr;
  memo.sessionGeneration = addedKeys_.generation;
  memo.complete = accum.complete;
}

// Takes events off the file's count for the session. From 5, lowering by 2 leaves 3; lowering by 5
// removes the file from the session and the session from the file's set.
void ClaudeTokenRecordSource::lowerContribution(const TokenSessionKey& session,
                                                const std::string& path, std::int64_t events) {
  reconcileMemo_.count = nullptr;
  const auto contributors = mergeContributors.find(session);
  if (contributors == mergeContributors.end()) return;
  const auto entry = contributors->second.find(path);
  if (entry == contributors->second.end()) return;
  const std::int64_t left = entry->second - events;
  if (left < 1) {
    // The session's contributor map may now be empty but is left in place: settleAfterSubtraction
    // reads an empty map as the sign that the session is gone.
    contributors->second.erase(entry);
    dropContribution(session, path);
  } else {
    entry->second = left;
  }
}

// Builds the session, day and model keys, reusing those of the previous event where the symbols
// match, which saves text lookups and string copies in a run of similar events. The returned
// reference is to shared state that the next call overwrites.
const ClaudeTokenRecordSource::AddedKeys& ClaudeTokenRecordSource::addedKeys(
    const ClaudeCompactEvent& e, const std::string& root) {
  AddedKeys& k = addedKeys_;
  // The valid flag covers the first use, when a symbol could match the cache's initial value
  // although no text has been looked up yet.
  if (!k.valid || k.sessionSymbol != e.sessionIdSymbol || k.session.storageRoot != root) {
    k.session = TokenSessionKey{AgentKind::claude, root,
                                TokenSymbols::identifiers().text(e.sessionIdSymbol)};
    k.sessionSymbol = e.sessionIdSymbol;
    // The key is replaced in place, so its address stays the same for a new session. The
    // generation is what tells storeAddition that its remembered count belongs to another one.
    ++k.generation;
  }
  if (!k.valid || k.daySymbol != e.dayKeySymbol) {
    k.day = TokenSymbols::identifiers().text(e.dayKeySymbol);
    k.daySymbol = e.dayKeySymbol;
  }
  if (!k.valid || k.modelSymbol != e.modelSymbol) {
    k.model = modelOf(e.modelSymbol);
    k.modelSymbol = e.modelSymbol;
  }
  k.valid = true;
  return k;
}

// The batch keeps pointers to the path and the meta, so both must outlive it. Anything still
// pending from an earlier batch is written out first, under its own path.
void ClaudeTokenRecordSource::beginContribBatch(const std::string& path, const MergeMeta& meta) {
  endContribBatch();
  contribBatch_.path = &path;
  contribBatch_.meta = &meta;
}

// Finds the group for the event's session, day and model, trying the last used one first, then the
// index, then making a new one. The reference points into a vector, so it holds only until another
// group is added. It also leaves the group's position in last, which addContrib reads.
ClaudeTokenRecordSource::ContribBatch::Group& ClaudeTokenRecordSource::batchGroup(
    const ClaudeCompactEvent& e) {
  ContribBatch& b = contribBatch_;
  if (b.last && e.sessionIdSymbol == b.lastSession && e.dayKeySymbol == b.lastDay &&
      e.modelSymbol == b.lastModel)
    return b.groups[*b.last];
  // Packs two symbols into one key, session in the upper 32 bits and day in the lower: session 3
  // and day 7 give 3 * 2^32 + 7 = 12884901895.
  const std::uint64_t sessionDay =
      (static_cast<std::uint64_t>(e.sessionIdSymbol) << 32) | e.dayKeySymbol;
  // groups.size() is taken before the new group is appended, so it is the position that group is
  // about to get.
  const auto [it, added] = b.index[sessionDay].try_emplace(e.modelSymbol, b.groups.size());
  if (added) {
    ContribBatch::Group& g = b.groups.emplace_back();
    g.session = TokenSessionKey{AgentKind::claude, b.meta->canonicalRoot,
                                TokenSymbols::identifiers().text(e.sessionIdSymbol)};
    g.day = TokenSymbols::identifiers().text(e.dayKeySymbol);
    g.model = modelOf(e.modelSymbol);
    // Creates the session if needed and keeps its address until the flush. Both subtract methods
    // flush before they can erase a session, so the pointer is not left hanging; it also relies on
    // the map keeping its values in place as it grows.
    g.accum = &mergeSessions[g.session];
  }
  b.last = it->second;
  b.lastSession = e.sessionIdSymbol;
  b.lastDay = e.dayKeySymbol;
  b.lastModel = e.modelSymbol;
  return b.groups[it->second];
}

// Writes the collected groups into the clock index, the session and day aggregates and the
// contributor counts. The batch stays open for the same path and meta, so more events can follow.
void ClaudeTokenRecordSource::flushContribBatch() {
  ContribBatch& b = contribBatch_;
  if (b.groups.empty()) return;
  // The pending work is moved out and the batch emptied before anything is applied, so a second
  // flush finds no groups and nothing is counted twice.
  std::vector<ContribBatch::Group> groups = std::move(b.groups);
  std::vector<ContribBatch::Timed> timed = std::move(b.timed);
  b.groups.clear();
  b.timed.clear();
  b.index.clear();
  b.last.reset();
  const ClaudeTranscriptFileState* owner =
      reconcileMemo_.path == b.path ? reconcileMemo_.state : nullptr;
  // The memo's state is used when it belongs to this path; otherwise the file is looked up. If
  // neither has it, the clock below falls back to the distant past.
  if (!owner)
    if (const auto file = files.find(*b.path); file != files.end()) owner = &file->second;
  // Claims with equal times keep the order in which they were added.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& x, const auto& y) { return x.at < y.at; });
  // In time order each claim mostly goes after the one added last to its
  // list, whose time is then asked for: it is at hand.
  const ContribBatch::Timed* latest = nullptr;
  // Tells the index the time of a claim it already holds. A claim the file does not know gets the
  // distant past, which puts it before any dated one.
  const UsageClockIndex<TokenClaimHash>::Clock clock = [&](const TokenClaimHash& hash) {
    if (latest && latest->claim == hash) return std::optional<Instant>(latest->at);
    const ClaudeCompactEvent* held = owner ? owner->keyedClaims.find(hash) : nullptr;
    return std::optional<Instant>(held ? held->timestamp : kDistantPast);
  };
  for (const ContribBatch::Timed& entry : timed) {
    const ContribBatch::Group& g = groups[entry.group];
    usageClockIndex.add(*b.path, g.session.sessionID, entry.claim, entry.at, g.day, clock);
    latest = &entry;
  }
  // The file's contributor count goes up once per session, by all its groups.
  std::vector<std::pair<const ContribBatch::Group*, std::int64_t>> sessions;
  // Groups of one session share an accumulator, whose address identifies the session here. Two
  // groups with 3 and 2 events, say for two days, give one storeAddition call with 5.
  std::unordered_map<const SessionAccum*, std::size_t> sessionIndex;
  for (const ContribBatch::Group& g : groups) {
    SessionAccum& accum = *g.accum;
    accum.totals.add(g.totals);
    accum.modelBuckets[g.model].add(g.totals);
    if (!accum.lastEventAt || *accum.lastEventAt < g.lastAt) accum.lastEventAt = g.lastAt;
    // The group's events share one model: the latest of them is the one
    // any of them could make the session's latest.
    if (g.model.modelID) accum.noteModelEvent(g.lastAt, g.model);
    // Undated groups go under the empty day key, as single undated events do in addContrib.
    mergeDayTotals[g.day].add(g.totals);
    mergeDayModels[g.day][g.model].add(g.totals);
    const auto [place, added] = sessionIndex.try_emplace(g.accum, sessions.size());
    if (added)
      sessions.emplace_back(&g, g.totals.eventCount);
    else
      sessions[place->second].second += g.totals.eventCount;
  }
  for (const auto& [g, events] : sessions)
    storeAddition(g->session, *b.path, *b.meta, *g->accum, events);
}

// The flush needs the path and meta, so they are reset only after it.
void ClaudeTokenRecordSource::endContribBatch() {
  flushContribBatch();
  contribBatch_ = ContribBatch{};
}

// Counts one event towards its session, its day, its model and, if it has a claim, the clock
// index. Within a matching batch the totals and dated claims wait for the flush, while hourly
// output and output activity are recorded at once; otherwise everything is applied directly.
void ClaudeTokenRecordSource::addContrib(const ClaudeCompactEvent& event, const std::string& path,
                                         const MergeMeta& contributorMeta,
                                         const std::optional<TokenClaimHash>& claim) {
  // The batch is recognised by address. An equal path held in another string, or another meta
  // object, takes the direct route below.
  if (contribBatch_.path == &path && contribBatch_.meta == &contributorMeta) {
    ContribBatch::Group& g = batchGroup(event);
    const std::optional<Instant> at =
        g.day.empty() ? std::nullopt : std::optional<Instant>(event.timestamp);
    const EventFields fields = fieldsOf(event);
    if (claim) {
      // Only dated claims gain from being sorted at the flush. An undated one goes in right away
      // and needs no clock to find its place.
      if (at)
        contribBatch_.timed.push_back(ContribBatch::Timed{*at, *claim, *contribBatch_.last});
      else
        usageClockIndex.add(path, g.session.sessionID, *claim, at, g.day, {});
    }
    if (hourlyEnabled) {
      eventToHourly(g.session, g.day, g.model, fields.output, at);
      if (!g.accum->outputActivity)
        g.accum->outputActivity = std::make_shared<OutputActivityAccumulator>();
      g.accum->outputActivity->add(fields.output, at, OutputTimestampBasis::assistantMessage,
                                   false);
    }
    // A new group has no meaningful lastAt yet, which its zero event count reveals. This must
    // therefore come before addFields, which raises the count.
    if (g.totals.eventCount == 0 || g.lastAt < event.timestamp) g.lastAt = event.timestamp;
    addFields(g.totals, fields);
    return;
  }
  // The keys stay valid for this addition: nothing below adds another event.
  const AddedKeys& keys = addedKeys(event, contributorMeta.canonicalRoot);
  const TokenSessionKey& session = keys.session;
  const std::string& day = keys.day;
  const TokenModelKey& model = keys.model;
  const std::optional<Instant> at =
      day.empty() ? std::nullopt : std::optional<Instant>(event.timestamp);
  const EventFields fields = fieldsOf(event);

  if (claim) {
    // The clock is asked for many neighbours of one insertion: find the
    // owner's state once.
    const ClaudeTranscriptFileState* owner =
        reconcileMemo_.path == &path ? reconcileMemo_.state : nullptr;
    if (!owner)
      if (const auto file = files.find(path); file != files.end()) owner = &file->second;
    usageClockIndex.add(
        path, session.sessionID, *claim, at, day, [owner](const TokenClaimHash& hash) {
          const ClaudeCompactEvent* held = owner ? owner->keyedClaims.find(hash) : nullptr;
          return std::optional<Instant>(held ? held->timestamp : kDistantPast);
        });
  }
  if (hourlyEnabled) eventToHourly(session, day, model, fields.output, at);

  // Updated where it is stored: a new session starts from an empty one.
  SessionAccum& accum = mergeSessions[session];
  if (hourlyEnabled) {
    if (!accum.outputActivity) accum.outputActivity = std::make_shared<OutputActivityAccumulator>();
    accum.outputActivity->add(fields.output, at, OutputTimestampBasis::assistantMessage, false);
  }
  addFields(accum.totals, fields);
  addFields(accum.modelBuckets[model], fields);
  // Uses the timestamp even of an undated event. recomputeSessionDerived does the same, so a
  // recomputed value agrees with one built up by additions.
  if (!accum.lastEventAt || *accum.lastEventAt < event.timestamp)
    accum.lastEventAt = event.timestamp;
  if (model.modelID) accum.noteModelEvent(event.timestamp, model);
  storeAddition(session, path, contributorMeta, accum, 1);

  addFields(mergeDayTotals[day], fields);
  addFields(mergeDayModels[day][model], fields);
}

// Undoes addContrib for one event. The event, meta and claim must be those it was added with,
// since the keys and amounts to take out are derived from them again. Session totals are settled
// first, then the day's.
void ClaudeTokenRecordSource::subtractContrib(const ClaudeCompactEvent& event,
                                              const std::string& path,
                                              const MergeMeta& contributorMeta,
                                              const std::optional<TokenClaimHash>& claim) {
  // The event itself may still be waiting in the batch, and the batch holds pointers to sessions
  // that may be erased below.
  flushContribBatch();
  // Named, not bound: a lambda may not capture a structured binding (clang 14).
  const EventView view = viewOf(event, contributorMeta);
  const auto& session = view.session;
  const auto& day = view.day;
  const auto& model = view.model;
  const auto& at = view.at;
  const auto& fields = view.fields;

  if (claim) usageClockIndex.remove(path, session.sessionID, *claim, at, day, {});
  // The hourly index has no removal call here, so the output is added negated: 40 becomes -40. An
  // absent amount stays absent.
  if (hourlyEnabled)
    eventToHourly(session, day, model, fields.output ? FieldAmount(-*fields.output) : std::nullopt,
                  at);
  const auto found = mergeSessions.find(session);
  if (found == mergeSessions.end()) return;
  // A working copy that settleAfterSubtraction stores back or drops. The output activity is held
  // by shared pointer, so the change to it below reaches the stored session at once.
  SessionAccum accum = found->second;
  if (hourlyEnabled) {
    if (!accum.outputActivity) accum.outputActivity = std::make_shared<OutputActivityAccumulator>();
    // The last argument marks a removal, so the output is passed unsigned here, unlike in the
    // hourly call above.
    accum.outputActivity->add(fields.output, at, OutputTimestampBasis::assistantMessage, true);
  }
  subtractFields(accum.totals, fields);
  if (auto bucket = accum.modelBuckets.find(model); bucket != accum.modelBuckets.end()) {
    subtractFields(bucket->second, fields);
    // A model with no events left is removed rather than kept with zero totals.
    if (bucket->second.eventCount <= 0) accum.modelBuckets.erase(bucket);
  }
  // Must come before settling, which decides from the lowered contributors whether the session
  // still exists.
  lowerContribution(session, path, 1);
  // The claim record still names this file while its event is taken out;
  // the session's derived fields must not see it any more.
  MergeMeta remaining = contributorMeta;
  if (claim) remaining.claimHashes.erase(*claim);
  settleAfterSubtraction(session, std::move(accum), event.timestamp,
                         model.modelID ? std::optional(model) : std::nullopt, path, remaining);
  subtractFromDay(day, model, [&](TokenFieldTotals& t) { subtractFields(t, fields); });
}

// Counts a whole bucket at once, as addContrib does for one event. Without a claim or a single
// time, it goes into the unplaced index with an empty session ID, no time and a reference made
// from its key.
void ClaudeTokenRecordSource::addBucketContrib(const ClaudeUnkeyedBucketKey& key,
                                               const ClaudeUnkeyedBucket& bucket,
                                               const std::string& path,
                                               const MergeMeta& contributorMeta) {
  flushContribBatch();
  const TokenSessionKey session{AgentKind::claude, contributorMeta.canonicalRoot, key.sessionID};
  const TokenModelKey model = modelOf(key);
  unplacedClockIndex.add(path, "", ClaudeUnplacedReference(key), std::nullopt, key.dayKey, {});
  if (hourlyEnabled) bucketHoursToHourly(session, key, model, contributorMeta, 1);

  SessionAccum& accum = mergeSessions[session];
  if (hourlyEnabled) {
    if (!accum.outputActivity) accum.outputActivity = std::make_shared<OutputActivityAccumulator>();
    // A bucket keeps no event times: its output is held as of unknown time.
    accum.outputActivity->add(bucket.totals.output, std::nullopt, std::nullopt, false);
  }
  accum.totals.add(bucket.totals);
  accum.modelBuckets[model].add(bucket.totals);
  if (!accum.lastEventAt || *accum.lastEventAt < bucket.lastEventAt)
    accum.lastEventAt = bucket.lastEventAt;
  if (key.model) accum.noteModelEvent(bucket.lastEventAt, model);
  // The count rises by the bucket's number of events, the same amount subtractBucketContrib later
  // lowers it by.
  storeAddition(session, path, contributorMeta, accum, bucket.totals.eventCount);

  mergeDayTotals[key.dayKey].add(bucket.totals);
  mergeDayModels[key.dayKey][model].add(bucket.totals);
}

// Undoes addBucketContrib. The bucket must hold the totals it was added with: if it had grown from
// 3 to 5 events meanwhile, 5 would be taken out where 3 went in.
void ClaudeTokenRecordSource::subtractBucketContrib(const ClaudeUnkeyedBucketKey& key,
                                                    const ClaudeUnkeyedBucket& bucket,
                                                    const std::string& path,
                                                    const MergeMeta& contributorMeta) {
  flushContribBatch();
  const TokenSessionKey session{AgentKind::claude, contributorMeta.canonicalRoot, key.sessionID};
  const TokenModelKey model = modelOf(key);
  unplacedClockIndex.remove(path, "", ClaudeUnplacedReference(key), std::nullopt, key.dayKey, {});
  if (hourlyEnabled) bucketHoursToHourly(session, key, model, contributorMeta, -1);
  const auto found = mergeSessions.find(session);
  if (found == mergeSessions.end()) return;
  SessionAccum accum = found->second;
  accum.totals.subtract(bucket.totals);
  if (auto entry = accum.modelBuckets.find(model); entry != accum.modelBuckets.end()) {
    entry->second.subtract(bucket.totals);
    if (entry->second.eventCount <= 0) accum.modelBuckets.erase(entry);
  }
  lowerContribution(session, path, bucket.totals.eventCount);
  // The bucket's lines may have entered the activity one by one with their
  // times, or whole as unknown; lowering the unknown count alone would leave
  // timed entries behind. Rebuild it from what the session still counts.
  MergeMeta remaining = contributorMeta;
  // Taken out of the copy because forEachCounted walks the buckets in the meta it is given; left
  // in, this one would be counted again in the rebuilt activity.
  remaining.mergedUnkeyedBuckets.erase(key);
  if (hourlyEnabled) {
    accum.outputActivity = std::make_shared<OutputActivityAccumulator>();
    // Runs after lowerContribution, so a file that no longer contributes to the session is not
    // walked.
    rebuildOutputActivity(session, path, remaining, *accum.outputActivity);
  }
  settleAfterSubtraction(session, std::move(accum), bucket.lastEventAt,
                         key.model ? std::optional(model) : std::nullopt, path, remaining);
  subtractFromDay(key.dayKey, model, [&](TokenFieldTotals& t) { t.subtract(bucket.totals); });
}

// Finishes a subtraction: drops the session if no file contributes to it, otherwise stores the
// changed accumulator and repairs what subtraction cannot undo. Totals can be lowered, but a
// latest time cannot: if the last event at 10:05 goes, finding 10:01 before it takes a walk over
// what remains.
void ClaudeTokenRecordSource::settleAfterSubtraction(
    const TokenSessionKey& session, SessionAccum accum, Instant removedAt,
    const std::optional<TokenModelKey>& removedModel, const std::string& path,
    const MergeMeta& pathMeta) {
  reconcileMemo_.count = nullptr;
  const auto contributors = mergeContributors.find(session);
  if (contributors != mergeContributors.end() && contributors->second.empty()) {
    mergeContributors.erase(contributors);
    // Marked even though the session is erased, so that its disappearance is published too.
    dirtySessionPublications.insert(session);
    mergeSessions.erase(session);
    return;
  }
  // Both tests read the accumulator, so they must come before it is moved into the map.
  const bool wasLatestModel =
      removedModel && accum.latestModelEvent &&
      *accum.latestModelEvent == SessionAccum::ModelEvent{removedAt, *removedModel};
  const bool wasLast = accum.lastEventAt == removedAt;
  mergeSessions[session] = std::move(accum);
  // Removing an event older than the latest leaves both latest values standing, so the full walk
  // is skipped then.
  if (wasLast || wasLatestModel) recomputeSessionDerived(session, path, pathMeta);
  recomputeCompleteness(session);
  dirtySessionPublications.insert(session);
}

// Applies the same subtraction twice, to the day's totals and to the model's entry within the day.
void ClaudeTokenRecordSource::subtractFromDay(
    const std::string& day, const TokenModelKey& model,
    const std::function<void(TokenFieldTotals&)>& subtract) {
  if (const auto totals = mergeDayTotals.find(day); totals != mergeDayTotals.end()) {
    subtract(totals->second);
    // A day without events takes all its model entries with it, so there is no entry left to lower
    // and the method ends here.
    if (totals->second.eventCount == 0) {
      mergeDayTotals.erase(totals);
      mergeDayModels.erase(day);
      return;
    }
  }
  if (const auto models = mergeDayModels.find(day); models != mergeDayModels.end()) {
    if (const auto entry = models->second.find(model); entry != models->second.end()) {
      subtract(entry->second);
      if (entry->second.eventCount == 0) models->second.erase(entry);
    }
  }
}

// Visits what the session still counts: events as (event, null, null) and buckets as (null, key,
// bucket). For the given path it reads pathMeta in place of the stored meta, so a caller can hide
// what it is just taking out.
template <class F>
void ClaudeTokenRecordSource::forEachCounted(const TokenSessionKey& session,
                                             const std::string& path, const MergeMeta& pathMeta,
                                             F&& visit) const {
  const auto contributors = mergeContributors.find(session);
  if (contributors == mergeContributors.end()) return;
  for (const auto& entry : contributors->second) {
    // Named, not bound: a lambda may not capture a structured binding (clang 14).
    const auto& contributor = entry.first;
    const MergeMeta* meta = nullptr;
    if (contributor == path) {
      meta = &pathMeta;
    } else if (const auto m = mergeMeta.find(contributor); m != mergeMeta.end()) {
      meta = &m->second;
    }
    if (!meta || meta->canonicalRoot != session.storageRoot) continue;
    if (const auto table = keyedClaims.find(meta->canonicalRoot); table != keyedClaims.end()) {
      meta->claimHashes.forEach([&](const TokenClaimHash& hash) {
        const auto record = table->second.find(hash);
        // A claim may appear in several files but counts for one. If files A and B both hold it
        // and A is the winner, it is visited under A and skipped under B.
        if (record == table->second.end() || record->second.winner() != contributor) return;
        const ClaudeCompactEvent& e = record->second.winnerEvent;
        // A file can hold events of several sessions, so the event's own session ID is checked as
        // well.
        if (TokenSymbols::identifiers().text(e.sessionIdSymbol) == session.sessionID)
          visit(&e, nullptr, nullptr);
      });
    }
    for (const auto& [key, bucket] : meta->mergedUnkeyedBuckets)
      if (key.sessionID == session.sessionID) visit(nullptr, &key, &bucket);
  }
}

// Finds the session's latest event time and latest model event afresh from all that is still
// counted. If nothing is visited, both end up absent.
void ClaudeTokenRecordSource::recomputeSessionDerived(const TokenSessionKey& session,
                                                      const std::string& path,
                                                      const MergeMeta& pathMeta) {
  std::optional<Instant> last;
  // A scratch accumulator, used so that the choice of latest model event follows the same
  // noteModelEvent rule as the additions do.
  SessionAccum derived;
  const auto note = [&](Instant at, const std::optional<TokenModelKey>& model) {
    last = std::max(last.value_or(kDistantPast), at);
    if (model) derived.noteModelEvent(at, *model);
  };
  forEachCounted(session, path, pathMeta,
                 [&](const ClaudeCompactEvent* e, const ClaudeUnkeyedBucketKey* key,
                     const ClaudeUnkeyedBucket* bucket) {
                   if (e) {
                     note(e->timestamp,
                          e->modelSymbol ? std::optional(modelOf(e->modelSymbol)) : std::nullopt);
                   } else {
                     note(bucket->lastEventAt,
                          key->model ? std::optional(modelOf(*key)) : std::nullopt);
                   }
                 });
  dirtySessionPublications.insert(session);
  if (const auto accum = mergeSessions.find(session); accum != mergeSessions.end()) {
    accum->second.lastEventAt = last;
    accum->second.latestModelEvent = derived.latestModelEvent;
  }
}

// Only adds, so the activity passed in must start empty. Events keep their times, while buckets
// enter as output of unknown time, whichever way their lines were first recorded.
void ClaudeTokenRecordSource::rebuildOutputActivity(const TokenSessionKey& session,
                                                    const std::string& path,
                                                    const MergeMeta& pathMeta,
                                                    OutputActivityAccumulator& activity) const {
  forEachCounted(session, path, pathMeta,
                 [&](const ClaudeCompactEvent* e, const ClaudeUnkeyedBucketKey*,
                     const ClaudeUnkeyedBucket* bucket) {
                   if (e) {
                     activity.add(fieldsOf(*e).output, eventTime(*e),
                                  OutputTimestampBasis::assistantMessage, false);
                   } else {
                     activity.add(bucket->totals.output, std::nullopt, std::nullopt, false);
                   }
                 });
}

}  // namespace oskel::engine
