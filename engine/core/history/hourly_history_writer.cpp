/*
 * Stores output tokens per client, day, zone, model and hour in SQLite, mirrors them in memory,
 * and projects them onto the hour slots of one day. An update loads a client's rows on first
 * sight, tries to regain hours counted before a restart, writes the days that differ together with
 * the report's checkpoint, and changes the in-memory days after the commit. The in-memory update
 * replaces days without writing and has the client loaded again later. Queries feed either
 * database rows or the in-memory days into the same projection.
 */
#include "engine/core/history/hourly_history_writer.h"

#include <algorithm>
#include <charconv>

#include "engine/core/history/history_completion.h"
#include "engine/core/tokens/output_activity.h"

namespace oskel::engine {
namespace {

using V = HistorySQLValue;
using DayKey = HourlyHistoryWriter::DayKey;
using DayMap = std::map<DayKey, DayHourlyOutput>;

constexpr base::JsonLimits kStoredJsonLimits{16 * 1024 * 1024, 32};
// All three kinds of key live in the metadata table, followed by the client's text. Part keys then
// add a colon and the day key, so the parts of one client form a single key range.
const std::string kCheckpointKey = "hourly-checkpoint:";
const std::string kRecoveryKey = "hourly-recovery:";
const std::string kRecoveryPartKey = "hourly-recovery-part:";

std::string clientText(AgentKind client) {
  return std::string(toString(client));
}

// Counts come back from a file another program may have damaged: a sum that
// leaves the signed 64-bit range is refused, never wrapped.
[[nodiscard]] bool addChecked(std::int64_t& sum, std::int64_t count) {
  // On overflow the builtin still stores the wrapped value in sum, so a caller must discard sum
  // when this returns false.
  return !__builtin_add_overflow(sum, count, &sum);
}

template <class T>
T decodeStored(const std::string& text) {
  // Damaged text throws. The row loader lets that pass to its caller, while the recovery loader
  // turns it into "no recovery record".
  auto parsed = base::parseJson(text, kStoredJsonLimits);
  if (!parsed) throw base::JsonDecodeError(parsed.error().message);
  T out{};
  fromJson(*parsed, out);
  return out;
}

// Falls back to the zone of the first listed day when the reporting zone is absent or its name is
// not known. Without any zone the loader reads the client's whole history instead of a range.
std::optional<TokenCalendar> zoneFor(const TokenHourlyOutput& h) {
  if (h.reportingTimeZoneID) {
    if (auto zone = TokenCalendar::named(*h.reportingTimeZoneID)) return zone;
  }
  if (!h.days.empty()) return TokenCalendar::named(h.days.front().timeZoneID);
  return std::nullopt;
}

DayMap indexed(const std::vector<DayHourlyOutput>& days) {
  DayMap map;
  // If two entries share a key, the later one wins.
  for (const auto& d : days) map[DayKey::of(d)] = d;
  return map;
}

std::vector<DayHourlyOutput> valuesOf(const DayMap& map) {
  std::vector<DayHourlyOutput> list;
  list.reserve(map.size());
  for (const auto& [key, day] : map) list.push_back(day);
  return list;
}

template <class A, class B>
bool differ(const A& a, const B& b) {
  return a.has_value() != b.has_value() || (a && *a != *b);
}

std::optional<DayHourlyOutput> find(const DayMap& map, const DayKey& key) {
  auto it = map.find(key);
  // Returns a copy, so the result stays valid when the map changes.
  return it == map.end() ? std::nullopt : std::optional(it->second);
}

std::string upsertRow(const char* updates) {
  // The eight placeholders follow the column order of the hourly table, so a change to that table
  // must be matched here and in the rows bound to it.
  return std::string(
             "INSERT INTO hourly_output VALUES (?,?,?,?,?,?,?,?) ON "
             "CONFLICT(client,day,zone,model_key,hour_us) DO "
             "UPDATE SET ") +
         updates;
}

void upsertMetadata(HistoryDatabase& db, const std::string& key, const std::string& value) {
  db.execute(
      "INSERT INTO metadata VALUES (?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
      {V::text(key), V::text(value)});
}

}  // namespace

// "2024-03-09" gives 2024, 3, 9. Empty pieces are passed over. A piece that is not a number
// empties the result in strict mode and is dropped otherwise, so "2024-xx-09" gives two numbers
// and callers must check the count.
std::vector<std::int64_t> dayNumbers(std::string_view day, bool strict) {
  std::vector<std::int64_t> numbers;
  std::size_t at = 0;
  while (at <= day.size()) {
    std::size_t dash = day.find('-', at);
    if (dash == std::string_view::npos) dash = day.size();
    std::string_view piece = day.substr(at, dash - at);
    if (!piece.empty()) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec == std::errc() && end == piece.data() + piece.size()) {
        numbers.push_back(value);
      } else if (strict) {
        return {};
      }
    }
    at = dash + 1;
  }
  return numbers;
}

// Takes the end from the calendar instead of adding 24 hours, because a day on which the clocks
// change can have 23 or 25. Returns nothing when the calendar cannot answer or the end is not
// after the start.
std::optional<TimeInterval> calendarDay(const TokenCalendar& calendar, Instant t) {
  auto start = calendar.startOfDay(t);
  if (!start) return std::nullopt;
  auto next = calendar.addingDays(*start, 1);
  if (!next) return std::nullopt;
  auto end = calendar.startOfDay(*next);
  if (!end || !(*end > *start)) return std::nullopt;
  return TimeInterval{*start, *end - *start};
}

std::string HourlyHistoryWriter::json(const Json& value) {
  return historyJSON(value);
}

std::string HourlyHistoryWriter::recoveryStatus(AgentKind client) const {
  auto it = restartStatus_.find(client);
  return it == restartStatus_.end() ? "not-loaded" : it->second;
}

bool HourlyHistoryWriter::needsUpdate(const std::vector<TokenRecordSnapshot>& snapshots) const {
  for (const auto& s : snapshots) {
    if (!s.hourlyOutput) continue;
    auto it = revisions_.find(s.kind);
    const auto& h = *s.hourlyOutput;
    // The same comparison lets the update skip a report, so the two must agree on what counts as a
    // new revision.
    if (it == revisions_.end() || it->second != Revision{h.instance, h.checkpoint, h.revision})
      return true;
  }
  return false;
}

void HourlyHistoryWriter::update(const std::vector<TokenRecordSnapshot>& snapshots,
                                 HistoryDatabase& db) {
  // Each client's report commits in its own transaction. If one throws, the clients before it stay
  // written, and the failed one keeps its old revision, so the same report is tried again on the
  // next call.
  for (const auto& snapshot : snapshots) {
    if (!snapshot.hourlyOutput) continue;
    const TokenHourlyOutput& h = *snapshot.hourlyOutput;
    const AgentKind c = snapshot.kind;
    const std::string client = clientText(c);
    Revision incoming{h.instance, h.checkpoint, h.revision};
    auto known = revisions_.find(c);
    if (known != revisions_.end() && known->second == incoming) continue;

    if (!loaded_.contains(c)) {
      auto rows = load(c, db, h.window, zoneFor(h));
      saved_[c] = indexed(rows);
      std::optional<std::string> stored;
      auto checkpointRows =
          db.query("SELECT value FROM metadata WHERE key=?", {V::text(kCheckpointKey + client)});
      // A missing or non-text checkpoint leaves this empty, which matches no restart checkpoint.
      if (!checkpointRows.empty() && !checkpointRows[0].empty() && checkpointRows[0][0].isText())
        stored = *checkpointRows[0][0].asText();
      auto recovery = loadRecovery(c, db);
      // Collects the days whose recovery part may not match the saved rows. With no record, or one
      // in the older single-value form, that is every loaded day of either source; with a
      // partitioned record, days equal on both sides drop out.
      std::set<DayKey> dirty;
      for (const auto& [key, day] : saved_[c]) dirty.insert(key);
      DayMap recoveryDays = recovery ? indexed(recovery->recovery.days) : DayMap{};
      for (const auto& [key, day] : recoveryDays) dirty.insert(key);
      if (recovery && recovery->partitioned) {
        std::erase_if(dirty, [&](const DayKey& k) {
          return !differ(find(saved_[c], k), find(recoveryDays, k));
        });
      }
      recoveryDirty_[c] = std::move(dirty);
      restartStatus_[c] = h.restartCheckpoint ? "checkpoint-mismatch" : "no-restart-proof";
      if (h.restartCheckpoint) {
        // The outer optional is empty when neither stored checkpoint matches the restart
        // checkpoint. The inner one is empty when a checkpoint matched but the day figures did
        // not, and the status then carries the reason from carryFailure_.
        std::optional<std::optional<std::vector<DayHourlyOutput>>> restored;
        const char* matched = nullptr;
        if (stored == *h.restartCheckpoint) {
          restored = restoredCarry(rows, h.restartDays);
          // The hourly rows are tried first; the recovery record can stand for an earlier
          // checkpoint and serves when the rows do not match.
          matched = "current-prefix-matched";
        } else if (recovery && recovery->recovery.checkpoint == *h.restartCheckpoint) {
          restored = restoredCarry(recovery->recovery.days, h.restartDays);
          matched = "cached-prefix-matched";
        }
        if (restored) {
          if (*restored) {
            carry_[c] = std::move(**restored);
            restartStatus_[c] = matched;
          } else {
            carry_.erase(c);
            restartStatus_[c] = carryFailure_;
          }
        }
      }
      // Marked last, so an exception while loading makes the next update load the client again.
      loaded_.insert(c);
    }

    const DayMap old = saved_[c];
    const DayMap current = indexed(h.days);
    std::set<DayKey> changed;
    if (h.changedKeys) {
      for (const auto& k : *h.changedKeys) changed.insert(DayKey::of(k));
    } else if (h.window) {
      // Stored days inside the window count as changed even if the report omits them. They then
      // find no fresh value below and are deleted.
      for (const auto& [k, d] : old)
        if (retained(k, h.window)) changed.insert(k);
      for (const auto& [k, d] : current)
        if (retained(k, h.window)) changed.insert(k);
    } else {
      // A report that names neither its changed days nor its window only
      // speaks for the days it lists; stored days it does not mention stay.
      for (const auto& [k, d] : current) changed.insert(k);
    }
    DayMap next = old;
    // Days that fall out of the window leave memory and the recovery parts, but their hourly rows
    // stay. With days 1 to 30 saved and a window from day 10, an unreported day 5 lands in
    // "removed" and not in "written", and the row deletes below go through "written".
    if (h.window)
      std::erase_if(next, [&](const auto& entry) { return !retained(entry.first, h.window); });
    std::set<DayKey> written;
    for (const auto& key : changed) {
      std::optional<DayHourlyOutput> fresh;
      if (auto it = current.find(key); it != current.end()) fresh = merged(it->second, h, c);
      // Equal days are left out, so a report that repeats known figures writes no hourly rows for
      // them.
      if (differ(fresh, find(old, key))) written.insert(key);
      if (fresh) {
        next[key] = *fresh;
      } else {
        next.erase(key);
      }
    }
    std::set<DayKey> removed;
    for (const auto& [k, d] : old)
      if (!next.contains(k)) removed.insert(k);
    std::set<DayKey> pending = recoveryDirty_[c];
    pending.insert(written.begin(), written.end());
    pending.insert(removed.begin(), removed.end());

    struct RecoveryWrite {
      std::string checkpoint;
      const DayMap* partitions;
      std::set<DayKey> keys;
    };
    // The recovery parts must show the days as they stood at the checkpoint they are stored under.
    // If the cache has reached this report, the new days are written. If it is still at the
    // previous report, the old days are written and this report's changes stay dirty. Otherwise
    // nothing is written and all pending keys wait. For example, with A known, B incoming and the
    // cache at A, the days of A are saved under A.
    std::optional<RecoveryWrite> recoveryWrite;
    std::set<DayKey> nextDirty;
    if (h.cacheCheckpoint && *h.cacheCheckpoint == h.checkpoint) {
      recoveryWrite = RecoveryWrite{h.checkpoint, &next, pending};
    } else if (h.cacheCheckpoint && known != revisions_.end() &&
               known->second.checkpoint == *h.cacheCheckpoint) {
      recoveryWrite = RecoveryWrite{*h.cacheCheckpoint, &old, recoveryDirty_[c]};
      nextDirty = written;
      nextDirty.insert(removed.begin(), removed.end());
    } else {
      nextDirty = pending;
    }

    // Hourly rows, recovery parts and both checkpoints commit together. Separating them could
    // leave a checkpoint that vouches for rows not yet written, and a restart relies on that
    // match.
    db.transaction([&] {
      for (const auto& key : written) {
        // This JSON text is part of the primary key, so a change in how a model is serialized
        // would stop the deletes and upserts from finding existing rows.
        std::string modelKey = json(toJson(key.model));
        auto common = [&](std::int64_t hourUs) {
          return std::vector<V>{V::text(client), V::text(key.day), V::text(key.zone),
                                V::text(modelKey), V::integer(hourUs)};
        };
        auto day = find(next, key);
        if (!day) {
          db.execute(
              "DELETE FROM hourly_output WHERE client=? AND day=? AND zone=? AND model_key=?",
              {V::text(client), V::text(key.day), V::text(key.zone), V::text(modelKey)});
          continue;
        }
        auto dayRow = common(kDayRowMarker);
        // In a day row the output column holds the unattributed count, or 0 when that is unknown;
        // an unknown total is stored as null.
        dayRow.push_back(V::integer(day->partition.unattributed().value_or(0)));
        dayRow.push_back(V::text("[]"));
        dayRow.push_back(day->partition.total ? V::integer(*day->partition.total) : V::null());
        db.execute(upsertRow("output=excluded.output,bases_json=excluded.bases_json,total_output="
                             "excluded.total_output"),
                   dayRow);
        // The pointers refer to hours inside the local copies "before" and "day", which must live
        // until the comparison is done.
        std::map<std::int64_t, const TokenOutputHour*> oldHours, newHours;
        auto before = find(old, key);
        auto micros = [](Instant t) {
          // An instant that has no integer form gets the value beside the marker, so it cannot
          // overwrite the day row.
          return V::instant(t).asInteger().value_or(kDayRowMarker + 1);
        };
        if (before)
          for (const auto& hour : before->partition.hours) oldHours[micros(hour.start)] = &hour;
        for (const auto& hour : day->partition.hours) newHours[micros(hour.start)] = &hour;
        for (const auto& [start, hour] : oldHours) {
          if (!newHours.contains(start)) {
            auto params = common(start);
            db.execute(
                "DELETE FROM hourly_output WHERE client=? AND day=? AND zone=? AND model_key=? AND "
                "hour_us=?",
                params);
          }
        }
        for (const auto& hour : day->partition.hours) {
          std::int64_t start = micros(hour.start);
          auto same = oldHours.find(start);
          // Writes an hour when its start is new or its contents changed. In a day of 24 hours
          // where one grew, one hour row is upserted beside the day row.
          if (same != oldHours.end() && *same->second == hour) continue;
          auto row = common(start);
          row.push_back(V::integer(hour.output));
          row.push_back(V::text(json(toJsonAlternating(hour.bases))));
          row.push_back(V::null());
          db.execute(upsertRow("output=excluded.output,bases_json=excluded.bases_json"), row);
        }
      }
      if (recoveryWrite) {
        for (const auto& key : recoveryWrite->keys) {
          std::string partKey = recoveryPartitionKey(key, c);
          // A day that no longer exists has its part deleted, or a later restart would read it
          // back.
          if (auto day = find(*recoveryWrite->partitions, key)) {
            upsertMetadata(db, partKey, json(toJson(*day)));
          } else {
            db.execute("DELETE FROM metadata WHERE key=?", {V::text(partKey)});
          }
        }
        // The head now holds the checkpoint alone, which also replaces the older form with
        // embedded days. Those days were marked dirty on loading, so their parts are handled by
        // the same write.
        upsertMetadata(db, kRecoveryKey + client,
                       json(Json{{"checkpoint", recoveryWrite->checkpoint}}));
      }
      upsertMetadata(db, kCheckpointKey + client, h.checkpoint);
    });

    recoveryDirty_[c] = std::move(nextDirty);
    // The copy must come before the move on the next line, which empties "next".
    saved_[c] = next;
    days_[c] = std::move(next);
    revisions_[c] = incoming;
    unpersisted_.erase(c);
  }
}

void HourlyHistoryWriter::updateInMemory(const std::vector<TokenRecordSnapshot>& snapshots) {
  for (const auto& s : snapshots) {
    if (!s.hourlyOutput) continue;
    const auto& h = *s.hourlyOutput;
    // Replaces the client's days as a whole, without window or carry handling. While any client is
    // marked unpersisted, queries report the projection as not persisted.
    days_[s.kind] = indexed(h.days);
    unpersisted_.insert(s.kind);
    // Makes the next update that brings a new revision compare against the database rows again.
    loaded_.erase(s.kind);
    revisions_[s.kind] = Revision{h.instance, h.checkpoint, h.revision};
  }
}

// ---- read side -------------------------------------------------------------------------

std::string HourlyHistoryWriter::dayString(Instant t, const TokenCalendar& calendar) {
  auto f = calendar.fields(t);
  if (!f) return {};
  char text[32];
  // The zero padding makes text order equal date order for four-digit years. The day range in the
  // SQL below and the sort order of loaded days depend on it.
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(f->year), f->month,
                f->day);
  return text;
}

bool HourlyHistoryWriter::dayOrder(const DayHourlyOutput& a, const DayHourlyOutput& b) {
  if (a.day != b.day) return a.day < b.day;
  if (a.timeZoneID != b.timeZoneID) return a.timeZoneID < b.timeZoneID;
  // A missing provider or model sorts as empty text, ahead of named ones.
  auto provider = [](const DayHourlyOutput& d) { return d.model.providerID.value_or(""); };
  if (provider(a) != provider(b)) return provider(a) < provider(b);
  return a.model.modelID.value_or("") < b.model.modelID.value_or("");
}

std::vector<DayHourlyOutput> HourlyHistoryWriter::load(AgentKind client, HistoryDatabase& db,
                                                       const std::optional<TimeInterval>& range,
                                                       const std::optional<TokenCalendar>& zone) {
  const std::string columns =
      "SELECT day,zone,model_key,hour_us,output,bases_json,total_output FROM hourly_output ";
  std::string sql = columns + "WHERE client=?";
  std::vector<V> params{V::text(clientText(client))};
  // A ranged read also requires a stored checkpoint for the client and returns nothing without
  // one.
  if (range && zone) {
    // Hours that overlap the range, and the day rows of its days, as two
    // selects so that each runs on an index (the hour index, the key's day
    // range) rather than over the client's whole history.
    const std::string checkpointed = " AND EXISTS (SELECT 1 FROM metadata WHERE key=?)";
    V checkpointKey = V::text(kCheckpointKey + clientText(client));
    sql = columns + "INDEXED BY hourly_output_time WHERE client=?" + checkpointed +
          " AND hour_us>=? AND hour_us<? UNION ALL " + columns + "WHERE client=?" + checkpointed +
          " AND hour_us=? AND day>=? AND day<=? AND zone=?";
    params = {V::text(clientText(client)),
              checkpointKey,
              V::instant(range->start - 3599),
              V::instant(range->end()),
              V::text(clientText(client)),
              checkpointKey,
              V::integer(kDayRowMarker),
              V::text(dayString(range->start, *zone)),
              V::text(dayString(range->end() - 1, *zone)),
              V::text(zone->timeZoneID())};
  }
  sql += " ORDER BY day,zone,model_key,hour_us";
  std::map<DayKey, std::optional<std::int64_t>> totals;
  std::map<DayKey, std::vector<TokenOutputHour>> hours;
  std::vector<DayKey> seen;
  std::map<std::string, TokenModelKey> models;  // model_key texts repeat on every row
  for (const auto& row : db.query(sql, params)) {
    // Rows with unexpected column types are skipped, whereas broken JSON in a well-typed row
    // throws.
    if (row.size() < 7 || !row[0].isText() || !row[1].isText() || !row[2].isText() ||
        !row[3].isInteger() || !row[4].isInteger() || !row[5].isText())
      continue;
    const std::string& modelText = *row[2].asText();
    auto model = models.find(modelText);
    if (model == models.end())
      model = models.emplace(modelText, decodeStored<TokenModelKey>(modelText)).first;
    DayKey key{*row[0].asText(), *row[1].asText(), model->second};
    if (!totals.contains(key) && !hours.contains(key)) seen.push_back(key);
    std::int64_t hourUs = *row[3].asInteger();
    if (hourUs == kDayRowMarker) {
      // A null total stays "unknown" and is not turned into 0. The unattributed count in the
      // output column is not read back.
      totals[key] = row[6].asInteger();
      continue;
    }
    // Gives a key without a day row an unknown total and leaves a total already read untouched. In
    // a ranged read this happens for hours of another zone, since day rows are fetched for the
    // requested zone alone.
    totals.try_emplace(key);
    auto parsed = base::parseJson(*row[5].asText(), kStoredJsonLimits);
    if (!parsed) throw base::JsonDecodeError(parsed.error().message);
    TokenOutputHour hour;
    fromJsonAlternating(*parsed, hour.bases);
    hour.start = Instant::fromUnixMicros(hourUs);
    hour.model = key.model;
    hour.output = *row[4].asInteger();
    hours[key].push_back(std::move(hour));
  }
  std::vector<DayHourlyOutput> result;
  result.reserve(seen.size());
  for (const auto& key : seen) {
    DayHourlyOutput d{key.day, key.zone, key.model, {}};
    d.partition.total = totals[key];
    if (auto it = hours.find(key); it != hours.end()) d.partition.hours = std::move(it->second);
    result.push_back(std::move(d));
  }
  // The SQL orders by the model's JSON text; this orders by its decoded provider and model.
  std::stable_sort(result.begin(), result.end(), dayOrder);
  return result;
}

std::optional<HourlyHistoryWriter::LoadedRecovery> HourlyHistoryWriter::loadRecovery(
    AgentKind client, HistoryDatabase& db) {
  auto head = db.query("SELECT value FROM metadata WHERE key=?",
                       {V::text(kRecoveryKey + clientText(client))});
  if (head.empty() || head[0].empty() || !head[0][0].isText()) return std::nullopt;
  auto parsed = base::parseJson(*head[0][0].asText(), kStoredJsonLimits);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto checkpointAt = parsed->find("checkpoint");
  if (checkpointAt == parsed->end() || !checkpointAt->is_string()) return std::nullopt;
  std::string checkpoint = checkpointAt->get<std::string>();
  // A whole record in the head (older form), else a head with its days in parts.
  if (auto daysAt = parsed->find("days"); daysAt != parsed->end()) {
    try {
      LoadedRecovery whole{{checkpoint, {}}, false};
      fromJson(*daysAt, whole.recovery.days);
      return whole;
    } catch (const base::JsonDecodeError&) {
    }
  }
  std::string prefix = kRecoveryPartKey + clientText(client) + ":";
  // A range on the key rather than a pattern match. What follows the prefix is a JSON array, and
  // its opening bracket sorts below the upper bound.
  auto parts = db.query("SELECT value FROM metadata WHERE key>=? AND key<?",
                        {V::text(prefix), V::text(prefix + "\xF4\x8F\xBF\xBF")});
  LoadedRecovery loaded{{checkpoint, {}}, true};
  for (const auto& row : parts) {
    // One unreadable part rejects the whole record, since a set with a day missing would no longer
    // describe its checkpoint.
    if (row.empty() || !row[0].isText()) return std::nullopt;
    try {
      loaded.recovery.days.push_back(decodeStored<DayHourlyOutput>(*row[0].asText()));
    } catch (const base::JsonDecodeError&) {
      return std::nullopt;
    }
  }
  return loaded;
}

std::string HourlyHistoryWriter::recoveryPartitionKey(const DayKey& key, AgentKind client) {
  // Writing the fields as a JSON array keeps them apart whatever characters they contain. Upserts
  // and deletes must both build the key here to meet the same row.
  Json parts = Json::array({key.day, key.zone, json(toJson(key.model))});
  return kRecoveryPartKey + clientText(client) + ":" + json(parts);
}

std::optional<std::vector<DayHourlyOutput>> HourlyHistoryWriter::restoredCarry(
    const std::vector<DayHourlyOutput>& savedDays,
    const std::vector<DayHourlyOutput>& baselineDays) {
  // Subtracts the baseline from the saved days, leaving the hours that only the saved side can
  // place. Totals must agree first. If an hour holds 50 saved and 30 in the baseline for one
  // basis, 20 are carried; if the baseline holds 60, the whole restoration is refused.
  DayMap saved = indexed(savedDays);
  DayMap baseline = indexed(baselineDays);
  carryFailure_ = "baseline-totals-mismatch";
  for (const auto& [key, day] : baseline) {
    auto s = find(saved, key);
    std::optional<std::int64_t> savedTotal = s ? s->partition.total : std::nullopt;
    if (savedTotal != day.partition.total) return std::nullopt;
  }
  // Set ahead of the checks, so it is also the reason given for a missing saved day or an
  // overflowing sum. A baseline day with no total and no saved match passes the loop above and
  // fails here.
  carryFailure_ = "baseline-hour-exceeds-saved";
  std::vector<DayHourlyOutput> carry;
  for (const auto& [key, base] : baseline) {
    auto s = find(saved, key);
    if (!s) return std::nullopt;
    std::map<Instant, std::map<OutputTimestampBasis, std::int64_t>> remaining;
    for (const auto& hour : s->partition.hours) remaining[hour.start] = hour.bases;
    for (const auto& hour : base.partition.hours) {
      for (const auto& [basis, count] : hour.bases) {
        // A zero count needs no counterpart among the saved hours.
        if (count == 0) continue;
        auto at = remaining.find(hour.start);
        if (at == remaining.end()) return std::nullopt;
        auto held = at->second.find(basis);
        if (held == at->second.end() || held->second < count) return std::nullopt;
        held->second -= count;
      }
    }
    DayHourlyOutput day{key.day, key.zone, key.model, {}};
    for (auto& [start, bases] : remaining) {
      TokenOutputHour hour{start, key.model, 0, {}};
      for (const auto& [basis, count] : bases) {
        if (!addChecked(hour.output, count)) return std::nullopt;
        if (count != 0) hour.bases[basis] = count;
      }
      if (hour.output != 0) day.partition.hours.push_back(std::move(hour));
    }
    carry.push_back(std::move(day));
  }
  return carry;
}

DayHourlyOutput HourlyHistoryWriter::merged(const DayHourlyOutput& live,
                                            const TokenHourlyOutput& output,
                                            AgentKind client) const {
  if (!output.restartCheckpoint) return live;
  auto entry = carry_.find(client);
  if (entry == carry_.end()) return live;
  auto carried =
      std::find_if(entry->second.begin(), entry->second.end(), [&](const DayHourlyOutput& d) {
        return d.day == live.day && d.timeZoneID == live.timeZoneID && d.model == live.model;
      });
  if (carried == entry->second.end()) return live;
  auto room = live.partition.unattributed();
  // Carried hours are added if they fit in what the live day cannot place. With 40 unattributed, a
  // carry of 30 is merged and one of 50 leaves the live day as it is. The total does not change,
  // so merging moves tokens from unattributed to known hours.
  if (!room || *room < carried->partition.attributed()) return live;
  std::map<Instant, std::map<OutputTimestampBasis, std::int64_t>> hours;
  for (const auto& hour : live.partition.hours) hours[hour.start] = hour.bases;
  for (const auto& hour : carried->partition.hours) {
    auto& bases = hours[hour.start];
    for (const auto& [basis, count] : hour.bases)
      if (!addChecked(bases[basis], count)) return live;
  }
  DayHourlyOutput result{live.day, live.timeZoneID, live.model, {live.partition.total, {}}};
  for (auto& [start, bases] : hours) {
    TokenOutputHour hour{start, live.model, 0, bases};
    for (const auto& [basis, count] : bases)
      if (!addChecked(hour.output, count)) return live;
    result.partition.hours.push_back(std::move(hour));
  }
  return result;
}

bool HourlyHistoryWriter::retained(const DayKey& key, const std::optional<TimeInterval>& window) {
  // A day is judged by noon in its own zone: a window that starts at 06:00 keeps that day, one
  // that starts at 13:00 drops it. Without a window, or with a zone that cannot be resolved, the
  // day is kept; a malformed day is dropped.
  if (!window) return true;
  auto zone = TokenCalendar::named(key.zone);
  if (!zone) return true;
  auto numbers = dayNumbers(key.day, false);
  if (numbers.size() != 3) return false;
  auto noon = zone->instant(numbers[0], numbers[1], numbers[2], 12);
  if (!noon) return false;
  return *noon >= window->start && *noon <= window->end();
}

// ---- projection ------------------------------------------------------------------------

HourlyDayProjection HourlyHistoryWriter::query(
    Instant day, const TokenCalendar& timeZone,
    const std::optional<std::vector<TokenRecordSnapshot>>& snapshots, HistoryDatabase& db,
    bool persisted) {
  bool stored = persisted && unpersisted_.empty();
  // Given snapshots, the answer comes from memory and the database is not read.
  if (snapshots) return projectMemory(day, timeZone, snapshots, stored);
  std::map<AgentKind, std::vector<DayHourlyOutput>> loadedDays;
  auto interval = calendarDay(timeZone, day);
  // The two kinds left out cannot be attributed to hours in the projection, so their rows are not
  // loaded.
  for (AgentKind client :
       {AgentKind::claude, AgentKind::codex, AgentKind::devin, AgentKind::opencode})
    loadedDays[client] = load(client, db, interval, timeZone);
  return project(loadedDays, day, timeZone, std::nullopt, stored);
}

HourlyDayProjection HourlyHistoryWriter::memoryQuery(
    Instant day, const TokenCalendar& timeZone,
    const std::optional<std::vector<TokenRecordSnapshot>>& snapshots) const {
  return projectMemory(day, timeZone, snapshots, false);
}

HourlyDayProjection HourlyHistoryWriter::projectMemory(
    Instant day, const TokenCalendar& timeZone,
    const std::optional<std::vector<TokenRecordSnapshot>>& snapshots, bool persisted) const {
  std::map<AgentKind, std::vector<DayHourlyOutput>> memory;
  for (const auto& [client, days] : days_) memory[client] = valuesOf(days);
  return project(memory, day, timeZone, snapshots, persisted);
}

HourlyDayProjection HourlyHistoryWriter::project(
    const std::map<AgentKind, std::vector<DayHourlyOutput>>& days, Instant day,
    const TokenCalendar& timeZone, const std::optional<std::vector<TokenRecordSnapshot>>& snapshots,
    bool persisted) {
  HourlyDayProjection projection;
  auto interval = calendarDay(timeZone, day);
  if (!interval) return projection;
  const std::string dayName = dayString(interval->start, timeZone);
  std::vector<TimeInterval> slots;
  for (Instant at = interval->start; at < interval->end();) {
    // The last slot is cut at the end of the day, so slots cover the day exactly even when its
    // length is not a whole number of hours.
    Instant end = std::min(at + 3600, interval->end());
    slots.push_back(TimeInterval{at, end - at});
    at = end;
  }
  std::vector<std::int64_t> slotTotals(slots.size(), 0);
  std::vector<bool> slotFallback(slots.size(), false);
  bool exact = true, allComplete = true;
  std::optional<std::int64_t> reportedTotal;
  bool reportedOverflowed = false;
  std::int64_t attributedSoFar = 0;
  std::vector<ClientHourlyCoverage> coverage;
  std::optional<Instant> observedThrough;
  if (snapshots && !snapshots->empty()) {
    // Takes the earliest capture time, because after it at least one client has not been observed.
    for (const auto& s : *snapshots)
      if (!observedThrough || s.capturedAt < *observedThrough) observedThrough = s.capturedAt;
  }
  for (AgentKind client : {AgentKind::claude, AgentKind::codex, AgentKind::devin,
                           AgentKind::opencode, AgentKind::pipeline, AgentKind::unknown}) {
    auto held = days.find(client);
    static const std::vector<DayHourlyOutput> kNone;
    const auto& clientDays = held == days.end() ? kNone : held->second;
    const TokenRecordSnapshot* snapshot = nullptr;
    if (snapshots) {
      for (const auto& s : *snapshots)
        if (s.kind == client) {
          snapshot = &s;
          break;
        }
    }
    std::optional<std::int64_t> reported;
    if (snapshots) {
      if (!snapshot) continue;
      // A snapshot's daily total counts when it belongs to the requested day; for another day the
      // reported figure stays unknown.
      if (snapshot->today && snapshot->today->dayStart == interval->start)
        reported = snapshot->today->tokens.output;
    } else {
      if (clientDays.empty()) continue;
      bool overflowed = false;
      for (const auto& d : clientDays) {
        if (d.day != dayName || d.timeZoneID != timeZone.timeZoneID() || !d.partition.total)
          continue;
        std::int64_t sum = reported.value_or(0);
        overflowed = overflowed || !addChecked(sum, *d.partition.total);
        reported = sum;
      }
      // Drops the wrapped sum: the total becomes unknown, not wrong.
      if (overflowed) reported.reset();
    }
    std::vector<std::int64_t> counts(slots.size(), 0);
    std::set<OutputTimestampBasis> bases;
    bool invalidCounts = false;  // a negative hour or a sum out of range
    for (const auto& d : clientDays) {
      for (const auto& hour : d.partition.hours) {
        Instant hourEnd = hour.start + 3600;
        if (!(hour.start < interval->end() && hourEnd > interval->start)) continue;
        // An hour must lie wholly inside one slot. Stored 10:00 to 11:00 against slots that turn
        // at half past, it belongs to two, so it is left out and the projection is marked inexact
        // instead of guessing a split.
        auto slot = std::find_if(slots.begin(), slots.end(), [&](const TimeInterval& s) {
          return s.start <= hour.start && s.end() >= hourEnd;
        });
        if (slot == slots.end()) {
          exact = false;
          continue;
        }
        auto index = static_cast<std::size_t>(slot - slots.begin());
        if (hour.output < 0 || !addChecked(counts[index], hour.output)) invalidCounts = true;
        for (const auto& [basis, count] : hour.bases) {
          bases.insert(basis);
          if (isEstimatedOutputBasis(basis)) slotFallback[index] = true;
        }
      }
    }
    std::int64_t attributed = 0;
    for (auto v : counts) invalidCounts = invalidCounts || !addChecked(attributed, v);
    // Slot sums never exceed the day's sum, so checking that covers them.
    std::int64_t dayAttributed = attributedSoFar;
    invalidCounts = invalidCounts || !addChecked(dayAttributed, attributed);
    // When a client's hours contradict its total, all its hours are discarded. With 80 reported
    // and 90 in hours, the slots get 0 from this client and 80 is shown as unattributed.
    if (invalidCounts || (reported && *reported < attributed) || attributed < 0) {
      std::fill(counts.begin(), counts.end(), 0);
      attributed = 0;
      exact = false;
    }
    bool unattributable = client == AgentKind::pipeline || client == AgentKind::unknown;
    bool available =
        !unattributable && ((snapshot && snapshot->hourlyOutput) || !clientDays.empty());
    // Needs snapshots, so a projection from stored rows is not called complete, even if its
    // figures add up.
    bool complete = snapshots && !unattributable && reported && available &&
                    attributed == *reported && snapshot && snapshot->today &&
                    snapshot->today->isComplete;
    if (!complete) allComplete = false;
    if (reported && !reportedOverflowed) {
      std::int64_t sum = reportedTotal.value_or(0);
      reportedOverflowed = !addChecked(sum, *reported);
      reportedTotal = sum;
    }
    ClientHourlyCoverage entry;
    entry.client = client;
    entry.attributionAvailable = available;
    entry.reportedOutput = reported;
    entry.attributedOutput = attributed;
    if (reported) entry.unattributedOutput = *reported - attributed;
    entry.bases.assign(bases.begin(), bases.end());
    std::stable_sort(
        entry.bases.begin(), entry.bases.end(),
        [](OutputTimestampBasis a, OutputTimestampBasis b) { return toString(a) < toString(b); });
    coverage.push_back(std::move(entry));
    for (std::size_t i = 0; i < slots.size(); ++i) slotTotals[i] += counts[i];
    attributedSoFar += attributed;
  }
  // Decided before the padding below, which would make an empty coverage list look filled.
  bool dayComplete = !coverage.empty() && allComplete;
  for (AgentKind client : {AgentKind::claude, AgentKind::codex, AgentKind::devin,
                           AgentKind::opencode, AgentKind::pipeline}) {
    bool present = std::any_of(coverage.begin(), coverage.end(),
                               [&](const auto& e) { return e.client == client; });
    if (!present) {
      ClientHourlyCoverage empty;
      empty.client = client;
      coverage.push_back(empty);
    }
  }
  std::int64_t attributedTotal = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // One estimated basis makes the slot an estimate, ahead of any completeness. Otherwise a
    // complete and exact day gives recorded figures, and the rest are lower bounds.
    MeasureQuality quality = slotFallback[i]          ? MeasureQuality::estimate
                             : (dayComplete && exact) ? MeasureQuality::completeRecorded
                                                      : MeasureQuality::lowerBound;
    HourOutput out{slots[i], std::nullopt};
    if (slotTotals[i] != 0) {
      out.output = Amount{slotTotals[i], quality};
    } else if (observedThrough && dayComplete && slots[i].start <= *observedThrough) {
      out.output = Amount{0, quality};
    }
    attributedTotal += slotTotals[i];
    projection.hours.push_back(out);
  }
  projection.coverage.attributedOutput = attributedTotal;
  // Must precede the subtraction below, which would otherwise use a wrapped total.
  if (reportedOverflowed) reportedTotal.reset();
  if (reportedTotal && *reportedTotal >= attributedTotal)
    projection.coverage.unattributedOutput = *reportedTotal - attributedTotal;
  projection.coverage.clients = std::move(coverage);
  projection.coverage.timeZoneRebucketExact = exact;
  projection.coverage.persisted = persisted;
  projection.coverage.observedThrough = observedThrough;
  return projection;
}

}  // namespace oskel::engine
