#include "engine/core/analytics/token_analytics_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/built_in_place.h"
#include "base/large_pages.h"
#include "engine/core/analytics/measure_accumulator.h"
#include "engine/core/tokens/byte_text.h"
#include "engine/core/tokens/flat_index.h"
#include "engine/core/tokens/model_numbering.h"
#include "engine/core/tokens/rank_sort.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

// A session as the report groups it: kind, storage root and identifier,
// viewed in the caller's snapshots (which outlive the report run). The
// source tag follows from the storage root.
struct SessionID {
  AgentKind kind;
  const SharedText& storageRoot;
  const SharedText& sessionID;
};

// Writers of a kept row's fields that leave a field alone when it already
// holds the value: a report written over with the same figures, as a page
// refreshing over unchanged sources gets, is then only read, and none of
// its memory is written back.
void keep(std::string& to, std::string_view text) {
  if (!sameBytes(to, text)) to.assign(text);
}
// An optional text, reusing the room of one already there.
void keep(std::optional<std::string>& to, std::optional<std::string_view> text) {
  if (!text) {
    to.reset();
  } else if (to) {
    keep(*to, *text);
  } else {
    to.emplace(*text);
  }
}
// Shared texts are equal without reading them when they share their
// bytes, as a kept row's texts mostly do with the sources' keys.
template <class T>
void keep(T& to, const T& value) {
  if (!(to == value)) to = value;
}
// The label `tokenSessionLabel` makes, made only when it differs.
void keepLabel(SharedText& label, const SharedText& sessionID, std::string_view tag, bool shared) {
  static constexpr std::string_view kDot = "\u00b7";
  if (!shared) {
    keep(label, sessionID);
    return;
  }
  const std::string_view held = label;
  const std::string_view id = sessionID;
  if (held.size() == id.size() + kDot.size() + tag.size() &&
      sameBytes(held.substr(0, id.size()), id) &&
      sameBytes(held.substr(id.size(), kDot.size()), kDot) &&
      sameBytes(held.substr(id.size() + kDot.size()), tag))
    return;
  label = tokenSessionLabel(id, tag, true);
}

// A fresh row's texts, built where the row lies.
std::optional<std::string> textOf(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::in_place, *text);
}

std::string describe(const TokenAnalyticsBucketKey& key) {
  return key.session.sessionID.str() + "/" + key.day.value_or("undated") + "/" +
         tokenModelLabel(key.model);
}

// A session's kind text, identifier and tag, ordered by comparing each text
// once; kind texts are the same static strings, so equal kinds compare
// without reading them. The identifier's first eight bytes are kept as a
// number that orders as they do (worked out once per session, `headOf`),
// so that most identifiers are told apart without reading them.
struct SessionName {
  SessionName(std::string_view kind, std::string_view id, std::string_view tag,
              std::uint64_t idHead)
      : kind(kind), id(id), tag(tag), idHead(idHead) {}
  std::string_view kind, id, tag;
  std::uint64_t idHead;
  int compare(const SessionName& o) const {
    if (kind.data() != o.kind.data()) {
      if (const int c = compareBytes(kind, o.kind)) return c;
    }
    // Heads padded with zero bytes: unequal heads order as the texts do.
    if (idHead != o.idHead) return idHead < o.idHead ? -1 : 1;
    if (const int c = compareBytes(id, o.id)) return c;
    return compareBytes(tag, o.tag);
  }
  static std::uint64_t headOf(std::string_view text) {
    std::uint64_t head = 0;
    if (!text.empty())
      std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), sizeof head));
    // The first byte the highest, as a text orders.
    if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
    return head;
  }
  bool operator<(const SessionName& o) const { return compare(o) < 0; }
};

// A session's sums, held in less than half the room of a measure set: a
// report of every day has one per session, tens of thousands, and their
// memory is touched afresh on each call. Counts of buckets fit 32 bits,
// since a run numbers its buckets in 32 bits; values keep all 64. The
// fields are those of a measure set, in its order, and come out as one
// (`measureSet`) with the same figures as if summed there.
struct SessionSums {
  static constexpr std::size_t kFields = 6;
  std::array<std::int64_t, kFields> value{};
  std::array<std::uint32_t, kFields> missing{};
  std::array<std::uint32_t, kFields> excluded{};
  std::uint32_t partialBuckets = 0;
  std::uint32_t bucketCount = 0;
  std::uint8_t valued = 0;      // one bit per field that holds a value
  std::uint8_t overflowed = 0;  // one bit per field held at the ceiling

  void add(const MeasureShare& share, bool& sawNegative) {
    ++bucketCount;
    if (share.partial) ++partialBuckets;
    addPart<0>(share.input);
    addPart<1>(share.output);
    addPart<2>(share.cacheRead);
    addPart<3>(share.cacheWrite);
    addPart<4>(share.total);
    addPart<5>(share.records);
    if (share.negative) sawNegative = true;
  }

  // Adds these sums to `acc` as `measure_sums::merge` adds a measure set,
  // without making one.
  void mergeInto(MeasureAcc& acc) const {
    acc.bucketCount += bucketCount;
    acc.partialBuckets += partialBuckets;
    const std::array<FieldAcc*, kFields> fields{&acc.input,      &acc.output, &acc.cacheRead,
                                                &acc.cacheWrite, &acc.total,  &acc.records};
    [&]<std::size_t... f>(std::index_sequence<f...>) {
      (measure_sums::mergeField(*fields[f], field(f)), ...);
    }
    (std::make_index_sequence<kFields>{});
  }

  // The field the session's rank rests on, in the precedence of
  // `tokenRankFigure` (total, output, input), or `kFields` for none.
  std::size_t rankField() const { return has(4) ? 4 : has(1) ? 1 : has(0) ? 0 : kFields; }

  bool has(std::size_t f) const { return (valued >> f) & 1u; }

 private:
  template <std::size_t f>
  void addPart(const MeasureShare::Part& part) {
    constexpr auto bit = static_cast<std::uint8_t>(1u << f);
    if (part.effect == MeasureShare::Part::add) {
      if (!(valued & bit)) {
        value[f] = part.value;
        valued |= bit;
      } else {
        bool over = false;
        value[f] = measure_sums::saturatedSum(value[f], part.value, over);
        if (over) overflowed |= bit;
      }
      return;
    }
    ++(part.effect == MeasureShare::Part::missing ? missing[f] : excluded[f]);
    if (part.effect == MeasureShare::Part::overflowing) overflowed |= bit;
  }

 public:
  TokenFieldMeasure field(std::size_t f) const {
    return TokenFieldMeasure{has(f) ? std::optional(value[f]) : std::nullopt, missing[f],
                             excluded[f], ((overflowed >> f) & 1u) != 0};
  }
  TokenMeasureSet measureSet() const {
    return TokenMeasureSet{field(0), field(1), field(2),       field(3),
                           field(4), field(5), partialBuckets, bucketCount};
  }
};

// The grouping tables of one report run. Days, sessions and models are
// numbered as they are first met; a bucket fed to the slices is kept as a
// reference with those numbers, and the lists are built once, at the end,
// straight into the report in the order they are shown in.
class Slices {
 public:
  static constexpr std::uint32_t kUndated = UINT32_MAX;
  static constexpr std::uint32_t kNoSession = UINT32_MAX;

  // The indexes start small: a day's report admits few of the buckets.
  Slices(bool& sawNegative, std::size_t bucketBound)
      : sawNegative_(sawNegative), dayIndex_(64), sessionIndex_(256) {
    kindSlot_.fill(kNoKind);
    // Room for every bucket to be a session of its own: memory reserved and
    // not written costs nothing, and growing would copy the sums.
    base::reserveInLargePages(details_, bucketBound);
    base::reserveInLargePages(sessions_, bucketBound);
    base::reserveInLargePages(sessionMeasures_, bucketBound);
    idTexts_.reserve(bucketBound);
  }

  std::uint32_t day(std::string_view text) {
    // A session's buckets of one day come together.
    if (lastDay_ != kUndated && sameBytes(days_[lastDay_].text, text)) return lastDay_;
    const auto next = static_cast<std::uint32_t>(days_.size());
    std::uint32_t found = dayIndex_.findOrAdd(
        hashText(text), [&](std::uint32_t i) { return sameBytes(days_[i].text, text); });
    if (found == FlatIndex::kAbsent) {
      found = next;
      days_.push_back(Day{text, {}, false, {}});
    }
    lastDay_ = found;
    return found;
  }

  // `knownNew`: the caller knows that no session so far has this key
  // (see `report`, where keys rise), which spares the lookup.
  std::uint32_t session(const SessionID& s, bool knownNew) {
    // Roots are few and their sessions come together: the last root's
    // number mostly serves again.
    if (roots_.empty() || !sameBytes(lastRoot_, s.storageRoot)) {
      const auto [at, added] =
          rootNumbers_.try_emplace(s.storageRoot.view(), static_cast<std::uint32_t>(roots_.size()));
      if (added) roots_.push_back(Root{tokenSourceTag(s.storageRoot), hashText(s.storageRoot)});
      lastRoot_ = s.storageRoot;
      lastRootNumber_ = at->second;
    }
    const std::uint32_t root = lastRootNumber_;
    if (knownNew) return lastSession_ = addSession(s, root, hashText(s.sessionID));
    // A copy of the previous bucket's identifier is its session again.
    if (lastSession_ < sessions_.size() &&
        idTexts_[lastSession_].identity() == s.sessionID.identity() &&
        sessions_[lastSession_].kind == s.kind && sessions_[lastSession_].root == root)
      return lastSession_;
    const auto same = [&](const Session& e) {
      return e.kind == s.kind && e.root == root && e.idSize == s.sessionID.size() &&
             sameBytes(idOf(e), s.sessionID);
    };
    // Sources publish a session's buckets together, so most lookups are
    // answered by the previous one without hashing the texts.
    if (lastSession_ < sessions_.size() && same(sessions_[lastSession_])) return lastSession_;
    // Sessions added without a lookup join the index first.
    while (sessionIndex_.size() < sessions_.size()) {
      const Session& e = sessions_[sessionIndex_.size()];
      sessionIndex_.findOrAdd(indexHash(e.kind, e.root, e.idHash),
                              [](std::uint32_t) { return false; });
    }
    const std::size_t idHash = hashText(s.sessionID);
    std::uint32_t found = sessionIndex_.findOrAdd(
        indexHash(s.kind, root, idHash), [&](std::uint32_t i) { return same(sessions_[i]); });
    if (found == FlatIndex::kAbsent) found = addSession(s, root, idHash);
    lastSession_ = found;
    return found;
  }

  // A bucket's sums go to the one cell of its model and trend day (none
  // for a bucket kept out of the trend); the trend and the model slices
  // are summed from the cells once every bucket is in, so each bucket is
  // added once for both.
  void feedCell(const MeasureShare& share, std::uint32_t trendDay, std::uint32_t m) {
    std::vector<std::uint32_t>& byModel = trendDay == kUndated ? offTrend_ : days_[trendDay].cells;
    if (byModel.size() <= m) byModel.resize(m + 1, kNoCell);
    std::uint32_t& c = byModel[m];
    if (c == kNoCell) {
      c = static_cast<std::uint32_t>(cells_.size());
      cells_.push_back(Cell{{}, trendDay, m});
    }
    cells_[c].acc.add(share, sawNegative_);
  }

  void feedSpan(std::uint32_t s, std::uint32_t day) {
    Session& session = sessions_[s];
    if (session.firstDay == kUndated) {
      session.firstDay = day;
      session.lastDay = day;
    } else if (day != session.firstDay && day != session.lastDay) {
      const std::string_view d = days_[day].text;
      if (compareBytes(d, days_[session.firstDay].text) < 0) session.firstDay = day;
      if (compareBytes(days_[session.lastDay].text, d) < 0) session.lastDay = day;
    }
  }

  // `day` is `kUndated` for a bucket without a day; `inTrend` says
  // whether a dated bucket counts in the daily trend.
  void feedSlices(const TokenAnalyticsBucket& b, const MeasureShare& share, std::uint32_t s,
                  std::uint32_t day, bool inTrend) {
    const AgentKind kind = b.key.session.kind;
    const auto k = static_cast<std::size_t>(kind);
    if (kindSlot_[k] == kNoKind) {
      kindSlot_[k] = static_cast<std::uint8_t>(kinds_.size());
      kinds_.push_back({kind, {}});
    }
    const std::uint32_t m = model(b.key.model);
    Model& model = models_[m];
    feedCell(share, inTrend ? day : kUndated, m);
    model.kinds |= std::uint64_t{1} << k;
    // Models beyond the first 64 of a run are counted per session through
    // a set of pairs.
    Session& session = sessions_[s];
    bool fresh = false;
    if (m < 64) {
      const std::uint64_t bit = std::uint64_t{1} << m;
      fresh = (session.models & bit) == 0;
      session.models |= bit;
    } else {
      fresh = moreModels_.insert(std::uint64_t{m} << 32 | s).second;
    }
    if (fresh) ++model.sessionCount;
    sessionMeasures_[s].add(share, sawNegative_);
    // The input the bucket adds is its normalised input.
    const bool hasInput = share.input.effect == MeasureShare::Part::add;
    details_.push_back({&b, hasInput ? share.input.value : 0, s, m, day, hasInput});
  }

  // The kind slices and the report's totals, summed from the sessions' sums
  // once every bucket is in: a bucket fed to the slices counts in its
  // session, its kind and the totals alike, so each bucket is added once
  // rather than three times.
  MeasureAcc settle() {
    for (const Cell& cell : cells_) {
      measure_sums::merge(models_[cell.model].acc, cell.acc);
      if (cell.day == kUndated) continue;
      Day& day = days_[cell.day];
      measure_sums::merge(day.trend, cell.acc);
      day.inTrend = true;
    }
    for (std::uint32_t i = 0; i < sessions_.size(); ++i) {
      const auto k = static_cast<std::size_t>(sessions_[i].kind);
      sessionMeasures_[i].mergeInto(kinds_[kindSlot_[k]].second);
    }
    MeasureAcc total;
    for (const auto& [kind, acc] : kinds_) measure_sums::merge(total, acc);
    return total;
  }

  // `report.sessions` and `report.details` hold the rows of an earlier
  // report, if any: they are written over, and their texts' room reused.
  void finish(TokenAnalyticsReport& report) {
    const auto dayRank = ranksOf(dayTexts()).rank;
    {
      std::vector<std::uint32_t> byRank(days_.size());
      for (std::uint32_t i = 0; i < days_.size(); ++i) byRank[dayRank[i]] = i;
      for (std::uint32_t i : byRank) {
        if (days_[i].inTrend)
          report.trend.push_back({std::string(days_[i].text), days_[i].trend.measureSet()});
      }
    }

    std::array<std::int64_t, kAgentKindCount> kindSessions{};
    for (const Session& session : sessions_) ++kindSessions[static_cast<std::size_t>(session.kind)];
    report.kinds.reserve(kinds_.size());
    for (const auto& [kind, acc] : kinds_)
      report.kinds.push_back(
          {kind, acc.measureSet(), kindSessions[static_cast<std::size_t>(kind)]});

    std::vector<SharedText> modelLabels;
    modelLabels.reserve(models_.size());
    for (const Model& m : models_) modelLabels.push_back(SharedText(tokenModelLabel(*m.key)));
    {
      // Listed in the order of their keys; the shared ordering then ranks them.
      std::vector<std::uint32_t> byKey(models_.size());
      for (std::uint32_t i = 0; i < byKey.size(); ++i) byKey[i] = i;
      std::sort(byKey.begin(), byKey.end(), [&](std::uint32_t a, std::uint32_t b) {
        return *models_[a].key < *models_[b].key;
      });
      report.models.reserve(models_.size());
      for (std::uint32_t i : byKey) {
        const Model& m = models_[i];
        std::vector<AgentKind> kinds;
        for (std::uint64_t mask = m.kinds; mask != 0; mask &= mask - 1)
          kinds.push_back(static_cast<AgentKind>(std::countr_zero(mask)));
        report.models.push_back(
            {*m.key, modelLabels[i].str(), std::move(kinds), m.acc.measureSet(), m.sessionCount});
      }
    }

    // Identifiers that stand for sessions under more than one storage root
    // (kinds play no part), found through the identifiers' hashes.
    struct Identifier {
      std::string_view id;
      std::uint32_t root;
      bool shared;
    };
    std::vector<Identifier> identifiers;
    std::vector<std::uint32_t> identifierOf(sessions_.size());
    {
      FlatIndex index(sessions_.size());
      for (std::uint32_t i = 0; i < sessions_.size(); ++i) {
        const Session& session = sessions_[i];
        const auto next = static_cast<std::uint32_t>(identifiers.size());
        std::uint32_t found = index.findOrAdd(
            session.idHash, [&](std::uint32_t e) { return identifiers[e].id == idOf(session); });
        if (found == FlatIndex::kAbsent) {
          found = next;
          identifiers.push_back({idOf(session), session.root, false});
        } else if (identifiers[found].root != session.root &&
                   roots_[identifiers[found].root].tag != tagOf(session)) {
          identifiers[found].shared = true;
        }
        identifierOf[i] = found;
      }
      for (std::uint32_t i = 0; i < sessions_.size(); ++i)
        sessions_[i].shared = identifiers[identifierOf[i]].shared;
    }

    // Sessions: highest rank first, then kind, identifier and tag.
    std::vector<SessionName> names;
    names.reserve(sessions_.size());
    for (const Session& session : sessions_)
      names.emplace_back(toString(session.kind), idOf(session), tagOf(session), session.idHead);
    const Ranks nameRanks = ranksOf(names);
    const std::vector<std::uint32_t>& nameRank = nameRanks.rank;
    // Details: dated before undated, then by day, kind, identifier, tag and
    // model label, each ranked once; counting sorts from the last key to
    // the first keep rows equal in all keys in the order they were
    // admitted. Ordered before the sessions' rows are made, so that those
    // count the texts their fresh detail rows will take.
    const auto labelRank = ranksOf(modelLabels).rank;
    const auto undatedRank = static_cast<std::uint32_t>(days_.size());
    std::vector<Detail> shown;
    {
      std::vector<std::uint32_t> detailOrder(details_.size());
      for (std::uint32_t i = 0; i < detailOrder.size(); ++i) detailOrder[i] = i;
      countingSort(detailOrder, models_.size(),
                   [&](std::uint32_t i) { return labelRank[details_[i].model]; });
      countingSort(detailOrder, sessions_.size(),
                   [&](std::uint32_t i) { return nameRank[details_[i].session]; });
      countingSort(detailOrder, days_.size() + 1, [&](std::uint32_t i) {
        const std::uint32_t day = details_[i].day;
        return day == kUndated ? undatedRank : dayRank[day];
      });
      // The entries themselves in the rows' order, gathered in one pass
      // whose loads do not wait on each other: the rows are then built
      // reading them in turn.
      base::reserveInLargePages(shown, details_.size());
      for (std::uint32_t i : detailOrder) shown.push_back(details_[i]);
    }
    std::vector<TokenDetailRow> details = std::move(report.details);
    if (details.capacity() < shown.size()) base::reserveInLargePages(details, shown.size());
    if (details.size() > shown.size()) details.resize(shown.size());
    const std::size_t keptDetails = details.size();
    // A session's fresh detail rows take their texts from copies counted
    // once per session, not once per row: the identifier twice per row
    // where it is also the label, else the identifier and the label apart.
    std::vector<std::uint32_t> freshDetailsOf(sessions_.size());
    for (std::size_t at = keptDetails; at < shown.size(); ++at) ++freshDetailsOf[shown[at].session];

    // Each session's row, by session number.
    std::vector<std::uint32_t> rowOf(sessions_.size());
    std::vector<RowTexts> rowTexts(sessions_.size());
    {
      // From the order of names (sessions of one name in the order they
      // were met), stably by the rank's figure and then by its basis, both
      // highest first: the figure's bits are turned so that a higher
      // figure is a lower unsigned number.
      std::vector<std::uint32_t> order = nameRanks.order;
      std::vector<std::uint8_t> basis(sessions_.size());
      std::vector<std::uint64_t> figure(sessions_.size());
      const std::int64_t noRank = tokenRankFigure(TokenMeasureSet{});
      for (std::uint32_t i = 0; i < sessions_.size(); ++i) {
        const SessionSums& sums = sessionMeasures_[i];
        const std::size_t rankField = sums.rankField();
        basis[i] = rankField == 4 ? 3 : rankField == 1 ? 2 : rankField == 0 ? 1 : 0;
        const std::int64_t rankFigure =
            rankField == SessionSums::kFields ? noRank : sums.value[rankField];
        figure[i] = ~(static_cast<std::uint64_t>(rankFigure) ^ (std::uint64_t{1} << 63));
      }
      radixSort(order, [&](std::uint32_t i) { return figure[i]; });
      countingSort(order, 4, [&](std::uint32_t i) { return 3u - basis[i]; });
      std::vector<TokenSessionSlice>& rows = report.sessions;
      if (rows.capacity() < sessions_.size()) base::reserveInLargePages(rows, sessions_.size());
      // Rows beyond those kept are made as they are reached, while their
      // memory is at hand, not all at once ahead of the loop.
      if (rows.size() > sessions_.size()) rows.resize(sessions_.size());
      const std::size_t keptRows = rows.size();
      // Sessions are visited out of their order: each one's entry is asked
      // for well ahead, and its sums and identifier's copy once the entry
      // is there.
      constexpr std::size_t kAhead = 8;
      for (std::size_t at = 0; at < order.size(); ++at) {
        if (at + 2 * kAhead < order.size()) {
          __builtin_prefetch(&sessions_[order[at + 2 * kAhead]]);
          __builtin_prefetch(&idTexts_[order[at + 2 * kAhead]]);
        }
        if (at + kAhead < order.size()) {
          const auto* measures =
              reinterpret_cast<const char*>(&sessionMeasures_[order[at + kAhead]]);
          for (std::size_t line = 0; line < sizeof(SessionSums); line += 64)
            __builtin_prefetch(measures + line);
          __builtin_prefetch(ids_.data() + sessions_[order[at + kAhead]].idAt);
          __builtin_prefetch(&rowTexts[order[at + kAhead]], 1);
          // The identifier's shared bytes, whose count of references a
          // row's copy writes.
          __builtin_prefetch(idTexts_[order[at + kAhead]].identity(), 1);
        }
        const std::uint32_t i = order[at];
        const Session& session = sessions_[i];
        const TokenMeasureSet measures = sessionMeasures_[i].measureSet();
        const std::optional<std::string_view> rankBasis =
            measures.total.value    ? std::optional<std::string_view>("total")
            : measures.output.value ? std::optional<std::string_view>("output")
            : measures.input.value  ? std::optional<std::string_view>("input")
                                    : std::nullopt;
        const auto dayOf = [&](std::uint32_t day) -> std::optional<std::string_view> {
          if (session.firstDay == kUndated) return std::nullopt;
          return days_[day].text;
        };
        rowOf[i] = static_cast<std::uint32_t>(at);
        RowTexts& texts = rowTexts[i];
        texts.root = session.root;
        texts.kind = session.kind;
        texts.shared = session.shared;
        const std::uint32_t n = freshDetailsOf[i];
        if (at >= keptRows) {
          SharedText label;
          if (session.shared) {
            label = tokenSessionLabel(idOf(session), tagOf(session), true);
            texts.labels = SharedText::Copies(label, n);
            texts.ids = SharedText::Copies(std::move(idTexts_[i]), n + 1);
          } else {
            texts.ids = SharedText::Copies(std::move(idTexts_[i]), 2 * n + 2);
            label = texts.ids.take();
          }
          const TokenSessionSlice& row = rows.emplace_back(base::BuiltInPlace{[&] {
            return TokenSessionSlice{session.kind,
                                     texts.ids.take(),
                                     tagOf(session),
                                     std::move(label),
                                     measures,
                                     textOf(dayOf(session.firstDay)),
                                     textOf(dayOf(session.lastDay)),
                                     textOf(rankBasis)};
          }});
          texts.idBlock = row.sessionID.identity();
          texts.labelBlock = row.label.identity();
          continue;
        }
        TokenSessionSlice& row = rows[at];
        keep(row.kind, session.kind);
        keep(row.sessionID, idTexts_[i]);
        keep(row.sourceTag, tagOf(session));
        keepLabel(row.label, idTexts_[i], tagOf(session), session.shared);
        keep(row.measures, measures);
        keep(row.firstDay, dayOf(session.firstDay));
        keep(row.lastDay, dayOf(session.lastDay));
        keep(row.rankBasis, rankBasis);
        // A kept row's texts serve its session's detail rows; they are
        // counted only for fresh ones.
        if (n > 0) {
          texts.ids = SharedText::Copies(row.sessionID, session.shared ? n : 2 * n);
          if (session.shared) texts.labels = SharedText::Copies(row.label, n);
        }
        texts.idBlock = row.sessionID.identity();
        texts.labelBlock = row.label.identity();
      }
    }

    // A row's texts come from the report's own tables (days, sessions,
    // models) and are written first; its counts are read from the bucket,
    // out of the buckets' order, in a second pass of their own, short
    // enough that the loads of many rows are under way at once.
    constexpr std::size_t kAhead = 16;
    // A model's texts go into every fresh row of the model: they are
    // counted once for all of those rows, not once per row.
    struct ModelTexts {
      SharedText::Copies provider, id, label;
    };
    std::vector<ModelTexts> modelTexts(models_.size());
    {
      std::vector<std::uint32_t> freshRows(models_.size());
      for (std::size_t at = keptDetails; at < shown.size(); ++at) ++freshRows[shown[at].model];
      for (std::size_t m = 0; m < models_.size(); ++m) {
        if (freshRows[m] == 0) continue;
        const TokenModelKey& key = *models_[m].key;
        if (key.providerID)
          modelTexts[m].provider = SharedText::Copies(*key.providerID, freshRows[m]);
        if (key.modelID) modelTexts[m].id = SharedText::Copies(*key.modelID, freshRows[m]);
        modelTexts[m].label = SharedText::Copies(modelLabels[m], freshRows[m]);
      }
    }
    for (std::size_t at = 0; at < shown.size(); ++at) {
      if (at + kAhead < shown.size()) __builtin_prefetch(&rowTexts[shown[at + kAhead].session]);
      const Detail& d = shown[at];
      RowTexts& texts = rowTexts[d.session];
      const TokenSourceTag& tag = roots_[texts.root].tag;
      const TokenModelKey& model = *models_[d.model].key;
      const std::optional<std::string_view> day =
          d.day == kUndated ? std::nullopt : std::optional<std::string_view>(days_[d.day].text);
      if (at >= keptDetails) {
        ModelTexts& m = modelTexts[d.model];
        SharedText::Copies& labels = texts.shared ? texts.labels : texts.ids;
        details.emplace_back(base::BuiltInPlace{[&] {
          return TokenDetailRow{
              textOf(day),
              texts.kind,
              texts.ids.take(),
              tag,
              labels.take(),
              TokenModelKey{model.providerID ? std::optional(m.provider.take()) : std::nullopt,
                            model.modelID ? std::optional(m.id.take()) : std::nullopt},
              m.label.take(),
              {},
              d.normalizedInput(),
              TokenInputSemantics::unknown,
              std::nullopt,
              false};
        }});
        continue;
      }
      TokenDetailRow& row = details[at];
      keep(row.day, day);
      keep(row.kind, texts.kind);
      // The session row's texts, looked at only when the kept row holds
      // other ones.
      if (row.sessionID.identity() != texts.idBlock ||
          row.sessionLabel.identity() != texts.labelBlock) {
        const TokenSessionSlice& sessionRow = report.sessions[rowOf[d.session]];
        keep(row.sessionID, sessionRow.sessionID);
        keep(row.sessionLabel, sessionRow.label);
      }
      keep(row.sourceTag, tag);
      keep(row.model, model);
      keep(row.modelLabel, modelLabels[d.model]);
      keep(row.normalizedInput, d.normalizedInput());
    }
    for (std::size_t at = 0; at < shown.size(); ++at) {
      if (at + kAhead < shown.size()) {
        const auto* bucket = shown[at + kAhead].bucket;
        const auto* first = reinterpret_cast<const char*>(&bucket->tokens);
        const auto* last = reinterpret_cast<const char*>(&bucket->isComplete);
        for (const char* line = first; line <= last; line += 64) __builtin_prefetch(line);
        __builtin_prefetch(last);
      }
      const TokenAnalyticsBucket& b = *shown[at].bucket;
      TokenDetailRow& row = details[at];
      if (at >= keptDetails) {
        row.tokens = b.tokens;
        row.inputSemantics = b.inputSemantics;
        row.recordCount = b.recordCount;
        row.isComplete = b.isComplete;
        continue;
      }
      keep(row.tokens, b.tokens);
      keep(row.inputSemantics, b.inputSemantics);
      keep(row.recordCount, b.recordCount);
      keep(row.isComplete, b.isComplete);
    }

    // The sessions and details were built in their shown order above; the
    // shared ordering still settles the short lists.
    std::vector<TokenSessionSlice> sessions = std::move(report.sessions);
    orderReportLists(report);
    report.sessions = std::move(sessions);
    report.details = std::move(details);
  }

 private:
  std::size_t indexHash(AgentKind kind, std::uint32_t root, std::size_t idHash) const {
    return hashMixed(hashMixed(static_cast<std::size_t>(kind), roots_[root].hash), idHash);
  }

  std::uint32_t addSession(const SessionID& s, std::uint32_t root, std::size_t idHash) {
    const auto next = static_cast<std::uint32_t>(sessions_.size());
    // The identifier is copied while its bytes are at hand: the lists
    // read it again and again, out of order, and the copies lie together.
    sessions_.push_back(Session{
        idHash, SessionName::headOf(s.sessionID), 0, static_cast<std::uint32_t>(ids_.size()),
        static_cast<std::uint32_t>(s.sessionID.size()), root, kUndated, kUndated, s.kind, false});
    ids_.append(s.sessionID);
    idTexts_.push_back(s.sessionID);
    sessionMeasures_.emplace_back();
    return next;
  }

  std::vector<std::string_view> dayTexts() const {
    std::vector<std::string_view> texts;
    texts.reserve(days_.size());
    for (const Day& d : days_) texts.push_back(d.text);
    return texts;
  }

  std::uint32_t model(const TokenModelKey& key) {
    const std::uint32_t m = modelNumbers_.number(key);
    if (m == models_.size()) models_.push_back(Model{&key, {}, 0, 0});
    return m;
  }

  static constexpr std::uint8_t kNoKind = UINT8_MAX;
  static_assert(kAgentKindCount <= 64, "a model's kinds are one bit each");

  struct Day {
    std::string_view text;
    MeasureAcc trend;
    bool inTrend;
    std::vector<std::uint32_t> cells;  // by model number, or `kNoCell`
  };
  static constexpr std::uint32_t kNoCell = UINT32_MAX;
  struct Cell {
    MeasureAcc acc;
    std::uint32_t day;  // `kUndated` outside the trend
    std::uint32_t model;
  };
  // Numbers into the run's own tables rather than views and a pointer:
  // 56 bytes where they took 96.
  struct Session {
    std::size_t idHash;
    std::uint64_t idHead;  // as `SessionName` orders it
    std::uint64_t models;  // one bit for each of the first 64 models
    std::uint32_t idAt;    // the identifier's copy in `ids_`
    std::uint32_t idSize;
    std::uint32_t root;      // in `roots_`
    std::uint32_t firstDay;  // day numbers
    std::uint32_t lastDay;
    AgentKind kind;
    bool shared;  // another root has a session of the same identifier
  };
  struct Root {
    TokenSourceTag tag;
    std::size_t hash;
  };
  std::string_view idOf(const Session& session) const {
    return std::string_view(ids_.data() + session.idAt, session.idSize);
  }
  const TokenSourceTag& tagOf(const Session& session) const { return roots_[session.root].tag; }
  struct Model {
    const TokenModelKey* key;
    MeasureAcc acc;
    std::uint64_t kinds;  // one bit per kind
    std::int64_t sessionCount;
  };
  // What a session's detail rows take from it, in one cache line: the
  // counted copies of its texts for fresh rows, and the identity of the
  // texts its row holds, against which a kept row is checked without
  // reading the session's row.
  struct alignas(64) RowTexts {
    SharedText::Copies ids;
    SharedText::Copies labels;  // only where the label is not the identifier
    const void* idBlock = nullptr;
    const void* labelBlock = nullptr;
    std::uint32_t root = 0;
    AgentKind kind = AgentKind::unknown;
    bool shared = false;
  };
  // Half a cache line: the input's presence sits beside the numbers
  // rather than in an optional of its own.
  struct Detail {
    const TokenAnalyticsBucket* bucket;
    std::int64_t input;  // the normalised input, where `hasInput`
    std::uint32_t session;
    std::uint32_t model;
    std::uint32_t day;
    bool hasInput;
    std::optional<std::int64_t> normalizedInput() const {
      return hasInput ? std::optional(input) : std::nullopt;
    }
  };

  bool& sawNegative_;
  std::vector<Day> days_;
  FlatIndex dayIndex_;
  std::uint32_t lastDay_ = kUndated;
  std::array<std::uint8_t, kAgentKindCount> kindSlot_;
  std::vector<std::pair<AgentKind, MeasureAcc>> kinds_;
  ModelNumbering modelNumbers_;
  std::vector<Model> models_;  // by number
  std::vector<Cell> cells_;
  std::vector<std::uint32_t> offTrend_;  // cells of buckets outside the trend, by model number
  std::unordered_map<std::string_view, std::uint32_t> rootNumbers_;
  std::vector<Root> roots_;  // by number, as first met
  SharedText lastRoot_;
  std::uint32_t lastRootNumber_ = 0;
  std::vector<Session> sessions_;
  std::string ids_;  // the sessions' identifiers, one after another
  // The same identifiers as the sources' keys hold them, which the rows
  // share rather than copy; taken while the bucket is at hand, so that
  // filling the rows in their own order reads only this list.
  std::vector<SharedText> idTexts_;
  std::vector<SessionSums> sessionMeasures_;  // by session
  std::unordered_set<std::uint64_t> moreModels_;
  FlatIndex sessionIndex_;
  std::uint32_t lastSession_ = UINT32_MAX;
  std::vector<Detail> details_;
};

// A strict order of bucket keys: a snapshot whose keys rise under it holds
// no duplicate, and most do, since the sources publish sorted buckets.
// Each text is compared once, not once per direction as a tuple would.
template <class Text>
int compareOptional(const std::optional<Text>& a, const std::optional<Text>& b) {
  if (a && b) return compareBytes(*a, *b);
  return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
}
// The order of two keys of one session (same kind, root and identifier).
bool keyBeforeInSession(const TokenAnalyticsBucketKey& a, const TokenAnalyticsBucketKey& b) {
  if (int c = compareOptional(a.day, b.day)) return c < 0;
  if (int c = compareOptional(a.model.providerID, b.model.providerID)) return c < 0;
  return compareOptional(a.model.modelID, b.model.modelID) < 0;
}
bool sameSession(const TokenSessionKey& a, const TokenSessionKey& b) {
  // Copies of one key, as a source's buckets of one session mostly hold,
  // are told equal without reading their texts.
  return a.kind == b.kind && sameBytes(a.sessionID, b.sessionID) &&
         sameBytes(a.storageRoot, b.storageRoot);
}
bool keyBefore(const TokenAnalyticsBucketKey& a, const TokenAnalyticsBucketKey& b) {
  if (int c = compareBytes(a.session.storageRoot, b.session.storageRoot)) return c < 0;
  if (int c = compareBytes(a.session.sessionID, b.session.sessionID)) return c < 0;
  if (int c = compareOptional(a.day, b.day)) return c < 0;
  if (int c = compareOptional(a.model.providerID, b.model.providerID)) return c < 0;
  if (int c = compareOptional(a.model.modelID, b.model.modelID)) return c < 0;
  return a.session.kind < b.session.kind;
}

struct BucketIDHash {
  std::size_t operator()(const TokenAnalyticsBucketKey& k) const noexcept {
    return std::hash<TokenAnalyticsBucketKey>{}(k);
  }
};

}  // namespace

TokenCalendar TokenAnalyticsEngine::calendarOf(const TokenAnalyticsQuery& query) {
  if (auto named = TokenCalendar::named(query.timeZone)) return *named;
  return TokenCalendar::utc();
}

bool TokenAnalyticsEngine::validDay(std::string_view text) {
  return isCalendarDayText(text);
}

TokenAnalyticsEngine::Bounds TokenAnalyticsEngine::resolveBounds(const TokenAnalyticsQuery& query,
                                                                 const TokenCalendar& calendar) {
  const auto day = [&](Instant t) { return TokenUsageTimestamp::dayKey(t, calendar); };
  const auto last = [&](int days) -> Bounds {
    const Instant start = calendar.addingDays(query.asOf, -(days - 1)).value_or(query.asOf);
    return Days{day(start), day(query.asOf)};
  };
  using Preset = TokenAnalyticsQuery::Preset;
  switch (query.preset) {
    case Preset::today:
      return last(1);
    case Preset::last7Days:
      return last(7);
    case Preset::last30Days:
      return last(30);
    case Preset::custom:
      if (query.customStartDay && query.customEndDay && validDay(*query.customStartDay) &&
          validDay(*query.customEndDay) && *query.customStartDay <= *query.customEndDay) {
        return Days{*query.customStartDay, *query.customEndDay};
      }
      return Invalid{};
    case Preset::all:
      return Unbounded{};
  }
  return Invalid{};
}

TokenAnalyticsReport TokenAnalyticsEngine::report(
    const std::vector<TokenAnalyticsSnapshot>& snapshots, const TokenAnalyticsQuery& query) {
  TokenAnalyticsReport report;
  TokenAnalyticsEngine::report(snapshots, query, report);
  return report;
}

void TokenAnalyticsEngine::report(const std::vector<TokenAnalyticsSnapshot>& snapshots,
                                  const TokenAnalyticsQuery& query, TokenAnalyticsReport& into) {
  const TokenCalendar calendar = calendarOf(query);
  const Bounds bounds = resolveBounds(query, calendar);
  // Everything but the rows of sessions and details starts afresh; those
  // are written over in place.
  std::vector<TokenSessionSlice> keptSessions = std::move(into.sessions);
  std::vector<TokenDetailRow> keptDetails = std::move(into.details);
  into = TokenAnalyticsReport{};
  TokenAnalyticsReport& report = into;
  report.preset = query.preset;
  report.timeZoneIdentifier = query.timeZone;
  report.asOf = query.asOf;
  report.sourcesTotal = static_cast<std::int64_t>(snapshots.size());
  report.undatedIncluded = !std::holds_alternative<Days>(bounds);
  if (const auto* days = std::get_if<Days>(&bounds)) {
    report.rangeStartDay = days->start;
    report.rangeEndDay = days->end;
  }
  if (std::holds_alternative<Invalid>(bounds)) {
    report.coverage.push_back("report: custom range invalid (" +
                              query.customStartDay.value_or("nil") + ".." +
                              query.customEndDay.value_or("nil") +
                              ") \xE2\x80\x94 expected yyyy-MM-dd, start \xE2\x89\xA4 end");
    return;
  }
  const auto* days = std::get_if<Days>(&bounds);

  struct Accepted {
    const TokenAnalyticsSnapshot* snapshot;
    bool tzMatch;
  };
  std::vector<Accepted> accepted;
  std::set<AgentKind> seenKinds;
  for (const auto& snapshot : snapshots) {
    const std::string kind(toString(snapshot.kind));
    if (!seenKinds.insert(snapshot.kind).second) {
      report.coverage.push_back(
          kind +
          ": second snapshot for the same provider ignored \xE2\x80\x94 conflicting sources");
      continue;
    }
    if (snapshot.unavailableReason) {
      report.coverage.push_back(kind + ": unavailable \xE2\x80\x94 " + *snapshot.unavailableReason);
    }
    if (!snapshot.isComplete) {
      report.coverage.push_back(kind + ": collection incomplete \xE2\x80\x94 figures are partial");
    }
    const bool collected = snapshot.capturedAt > kDistantPast;
    const double age = query.asOf - snapshot.capturedAt;
    if (collected && age > query.staleAfter) {
      report.coverage.push_back(kind + ": last collected " +
                                std::to_string(static_cast<std::int64_t>(age)) +
                                "s ago \xE2\x80\x94 may be stale");
    }
    if (collected && (!report.lastCollectedAt || *report.lastCollectedAt < snapshot.capturedAt)) {
      report.lastCollectedAt = snapshot.capturedAt;
    }
    if (!snapshot.buckets.empty()) ++report.sourcesReporting;
    const auto zone = TokenCalendar::named(snapshot.timeZoneIdentifier);
    const bool tzMatch = zone && zone->timeZoneID() == calendar.timeZoneID();
    if (!tzMatch) {
      report.coverage.push_back(
          kind + ": collected in " + snapshot.timeZoneIdentifier + "; " +
          (days ? "excluded from this " + query.timeZone + " view"
                : std::string("its day figures are excluded from the daily trend")));
    }
    accepted.push_back({&snapshot, tzMatch});
  }

  bool sawNegative = false;
  MeasureAcc undated;
  std::int64_t undatedCount = 0;
  std::size_t bucketBound = 0;
  for (const auto& a : accepted) bucketBound += a.snapshot->buckets.size();
  Slices slices(sawNegative, bucketBound);
  bool foreignKind = false;  // some bucket's kind is not its snapshot's
  for (const auto& [snapshot, tzMatch] : accepted) {
    // The list itself, so that each bucket is reached without a call.
    const std::vector<TokenAnalyticsBucket>& buckets = snapshot->buckets.list();
    // Keys that rise hold no duplicate. They are checked in the same pass
    // that admits the buckets; at the first key that does not rise, the
    // keys before it (all distinct) seed the set that catches duplicates.
    bool rising = true;
    std::unordered_set<TokenAnalyticsBucketKey, BucketIDHash> seen;
    // The session of the bucket before, when it was looked up: a bucket of
    // the same session (as most are) then orders by day and model alone,
    // and is not looked up again.
    std::uint32_t sessionBefore = Slices::kNoSession;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      // The texts of a session's key lie apart from its buckets, and the
      // first look at a new session reads them: they are asked for a
      // session or so ahead.
      if (i + 2 < buckets.size()) {
        const TokenSessionKey& ahead = buckets[i + 2].key.session;
        __builtin_prefetch(ahead.storageRoot.identity());
        __builtin_prefetch(ahead.sessionID.identity());
      }
      const TokenAnalyticsBucket& b = buckets[i];
      if (b.key.session.kind != snapshot->kind) foreignKind = true;
      const bool inSession = i > 0 && sameSession(buckets[i - 1].key.session, b.key.session);
      const std::uint32_t known = inSession ? sessionBefore : Slices::kNoSession;
      sessionBefore = Slices::kNoSession;
      if (rising && i > 0 &&
          !(inSession ? keyBeforeInSession(buckets[i - 1].key, b.key)
                      : keyBefore(buckets[i - 1].key, b.key))) {
        rising = false;
        seen.reserve(buckets.size());
        for (std::size_t j = 0; j < i; ++j) seen.insert(buckets[j].key);
      }
      if (!rising && !seen.insert(b.key).second) {
        report.coverage.push_back(std::string(toString(snapshot->kind)) + ": duplicate bucket " +
                                  describe(b.key) + " \xE2\x80\x94 first kept, later dropped");
        continue;
      }
      if (query.kinds && !query.kinds->contains(b.key.session.kind)) continue;
      if (query.models && !query.models->contains(b.key.model)) continue;
      // While a snapshot's keys rise and every bucket is of its own kind
      // (snapshots are of distinct kinds), a session's buckets come
      // together and no other snapshot holds it: a session unlike the
      // bucket before's is new.
      const bool knownNew = rising && !foreignKind && !inSession;
      const auto session = [&] {
        sessionBefore =
            known != Slices::kNoSession
                ? known
                : slices.session(SessionID{b.key.session.kind, b.key.session.storageRoot,
                                           b.key.session.sessionID},
                                 knownNew);
        return sessionBefore;
      };
      if (!b.key.day) {
        ++undatedCount;
        const MeasureShare share = MeasureShare::of(b);
        undated.add(share, sawNegative);
        if (!days) slices.feedSlices(b, share, session(), Slices::kUndated, false);
        continue;
      }
      if (days) {
        if (!tzMatch || compareBytes(*b.key.day, days->start) < 0 ||
            compareBytes(days->end, *b.key.day) < 0)
          continue;
        const std::uint32_t s = session();
        const std::uint32_t day = slices.day(*b.key.day);
        const MeasureShare share = MeasureShare::of(b);
        slices.feedSpan(s, day);
        slices.feedSlices(b, share, s, day, true);
      } else {
        const std::uint32_t s = session();
        const std::uint32_t day = slices.day(*b.key.day);
        const MeasureShare share = MeasureShare::of(b);
        slices.feedSpan(s, day);
        slices.feedSlices(b, share, s, day, tzMatch);
      }
    }
  }

  // Every bucket that counts in the totals was fed to the slices.
  const MeasureAcc measures = slices.settle();
  if (sawNegative)
    report.coverage.push_back(
        "report: negative recorded values dropped \xE2\x80\x94 data not credible");
  if (undatedCount >= 1) {
    report.coverage.push_back("report: " + std::to_string(undatedCount) +
                              (days ? " undated bucket(s) excluded from date-filtered totals "
                                      "\xE2\x80\x94 disclosed under `undated`"
                                    : " undated bucket(s) included once (no date attribution)"));
  }
  const std::int64_t partial = measures.partialBuckets + (days ? undated.partialBuckets : 0);
  const std::int64_t refused = measures.input.excluded + (days ? undated.input.excluded : 0);
  if (partial >= 1) {
    report.coverage.push_back("report: " + std::to_string(partial) +
                              " bucket(s) incomplete \xE2\x80\x94 counts may still grow");
  }
  if (refused >= 1) {
    report.coverage.push_back(
        "report: input of " + std::to_string(refused) +
        " bucket(s) excluded \xE2\x80\x94 source input semantics not comparable");
  }
  report.measures = measures.measureSet();
  report.undated = undated.measureSet();
  report.sessions = std::move(keptSessions);
  report.details = std::move(keptDetails);
  slices.finish(report);
}

}  // namespace oskel::engine
