/*
 * Stores a merge result as a body of JSON under a one-line header, and hands the body back only
 * when that header matches what the caller expects. On the way out the append functions fill the
 * body, which is then hashed and written. On the way in `read` checks the header and hash,
 * `members` parses the body, and the `...Of` functions turn its elements into values. Coders and
 * decoders agree by position in arrays, not by name, so a change to one needs the same change in
 * the other.
 */
#include "engine/core/tokens/token_merged_result.h"

#include <cmath>

#include "base/file_io.h"
#include "base/json.h"
#include "base/stale_temporaries.h"
#include "engine/core/tokens/token_log_state_cache.h"

namespace oskel::engine {

using Stored = TokenStoredJson;

bool TokenMergedResult::write(const std::string& file, std::int64_t version,
                              const std::string& zone, const std::string& statesDigest,
                              const std::function<void(TokenJsonAppender&)>& members) {
  std::string body;
  // The appender writes into `body` by reference, so the text is complete only after `endObject`.
  TokenJsonAppender out(body);
  try {
    out.beginObject();
    members(out);
    out.endObject();
  } catch (const base::JsonEncodeError&) {
    return false;
  }
  // Coding can also fail without an exception, so the appender's own state is checked before
  // anything is hashed or written.
  if (!out.ok()) return false;
  // The digest covers the finished body exactly as stored after the line break, the same bytes
  // `read` hashes again.
  const auto header = base::writeJson(base::Json{{"version", version},
                                                 {"zone", zone},
                                                 {"states", statesDigest},
                                                 {"body", TokenLogCacheFormat::digest(body)}});
  if (!header) return false;
  // Written aside and renamed: a torn file would only be refused, but the
  // old one, whose digest names other states, costs nothing to keep.
  (void)base::replaceOwnFile(file, *header + "\n" + body, TokenLogCacheFormat::kFileMode);
  return true;
}

std::optional<std::string> TokenMergedResult::read(const std::string& file, std::int64_t version,
                                                   const std::string& zone,
                                                   const std::string& statesDigest) {
  auto bytes =
      base::readFileLimited(file, static_cast<std::size_t>(TokenLogCacheFormat::kMaxFileBytes));
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  // Only the first line break separates the parts; later ones belong to the body.
  const auto lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  const std::string_view bodyText = text.substr(lineEnd + 1);
  try {
    const auto header = base::parseJson(text.substr(0, lineEnd), base::JsonLimits{4096, 4});
    if (!header || !header->is_object()) return std::nullopt;
    // A missing field throws instead of returning a pointer, so the comparisons below can be
    // written as one condition. The handler at the end turns it into an ordinary refusal.
    const auto field = [&](const char* name) -> const base::Json& {
      const auto it = header->find(name);
      if (it == header->end()) throw Refused{};
      return *it;
    };
    const auto headerText = [&](const char* name) {
      if (!field(name).is_string()) throw Refused{};
      return field(name).get<std::string>();
    };
    // The order matters: the type is checked before the version is converted, and the whole body
    // is hashed only once the cheaper comparisons agree.
    if (!field("version").is_number_integer() || field("version").get<std::int64_t>() != version ||
        headerText("zone") != zone || headerText("states") != statesDigest ||
        headerText("body") != TokenLogCacheFormat::digest(bodyText))
      return std::nullopt;
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const base::Json::exception&) {
    return std::nullopt;
  }
  // `bodyText` points into `bytes`, which ends with this call, so the body is copied out.
  return std::string(bodyText);
}

// An absent amount becomes null and stays distinct from a known 0; `amountOf` reverses this.
void TokenMergedResult::appendAmount(TokenJsonAppender& out, const TokenFieldTotals::Amount& a) {
  if (a)
    out.value(*a);
  else
    out.raw("null");
}

void TokenMergedResult::appendTotals(TokenJsonAppender& out, const TokenFieldTotals& t) {
  out.beginArray();
  // The order of these eight is part of the file format, since `totalsOf` reads them back as 0 to
  // 7. With the event count and two groups of five that makes 19. If two were swapped without a
  // new version, older files would still decode, but into the wrong fields.
  for (const auto* a : {&t.input, &t.output, &t.cacheRead, &t.cacheWrite, &t.cacheWriteKnownSplit,
                        &t.cacheWrite1h, &t.cacheWriteSplitEventCount, &t.total})
    appendAmount(out, *a);
  out.value(t.eventCount);
  for (const std::int64_t n : t.presentPerField) out.value(n);
  for (const std::int64_t n : t.absentPerField) out.value(n);
  out.endArray();
}

void TokenMergedResult::appendOptionalInstant(TokenJsonAppender& out,
                                              const std::optional<Instant>& at) {
  if (at)
    out.value(at->sinceReference);
  else
    out.raw("null");
}

// Buckets are arrays because either half of the key may be null, which a JSON object key cannot
// express.
void TokenMergedResult::appendModelBuckets(
    TokenJsonAppender& out, const std::map<TokenModelKey, TokenFieldTotals>& buckets) {
  out.beginArray();
  for (const auto& [model, totals] : buckets) {
    out.beginArray();
    appendOptionalText(out, model.providerID);
    appendOptionalText(out, model.modelID);
    appendTotals(out, totals);
    out.endArray();
  }
  out.endArray();
}

// Adds two members to an object that must already be open, as it is inside the callback of
// `write`. One day with one model gives
// `"dayTotals":[["d",[...]]],"dayModels":[["d",[["p","m",[...]]]]]`.
void TokenMergedResult::appendDays(TokenJsonAppender& out, const DayTotals& totals,
                                   const DayModels& models) {
  out.key("dayTotals");
  out.beginArray();
  for (const auto& [day, dayTotals] : totals) {
    out.beginArray();
    out.value(std::string_view(day));
    appendTotals(out, dayTotals);
    out.endArray();
  }
  out.endArray();
  out.key("dayModels");
  out.beginArray();
  for (const auto& [day, dayModels] : models) {
    out.beginArray();
    out.value(std::string_view(day));
    appendModelBuckets(out, dayModels);
    out.endArray();
  }
  out.endArray();
}

// simdjson reports a wrong type as an error code; turning it into `Refused` lets the decoders nest
// without checking each step.
simdjson::dom::array TokenMergedResult::arrayOf(Element j) {
  simdjson::dom::array out;
  if (j.get_array().get(out) != simdjson::SUCCESS) throw Refused{};
  return out;
}

// The result is a view of text owned elsewhere, so callers that keep it, such as `dayTotalsOf`,
// copy it into a string.
std::string_view TokenMergedResult::textOf(Element j) {
  std::string_view out;
  if (!Stored::readString(j, out)) throw Refused{};
  return out;
}

// Only null means absent; a number or an array in this place is refused, not treated as missing.
std::optional<std::string> TokenMergedResult::optionalTextOf(Element j) {
  if (j.is_null()) return std::nullopt;
  return std::string(textOf(j));
}

std::int64_t TokenMergedResult::countOf(Element j) {
  std::int64_t n = 0;
  if (!Stored::readInt64(j, n) || n < 0) throw Refused{};
  return n;
}

TokenFieldTotals::Amount TokenMergedResult::amountOf(Element j) {
  if (j.is_null()) return std::nullopt;
  return countOf(j);
}

Instant TokenMergedResult::instantOf(Element j) {
  double seconds = 0;
  if (!Stored::readDouble(j, seconds) || !std::isfinite(seconds)) throw Refused{};
  return Instant::fromReferenceSeconds(seconds);
}

std::optional<Instant> TokenMergedResult::optionalInstantOf(Element j) {
  if (j.is_null()) return std::nullopt;
  return instantOf(j);
}

// `itemsOf<19>` has already refused any other length, so every fixed index below is in range.
TokenFieldTotals TokenMergedResult::totalsOf(Element j) {
  const auto v = itemsOf<19>(j);
  TokenFieldTotals t;
  t.input = amountOf(v[0]);
  t.output = amountOf(v[1]);
  t.cacheRead = amountOf(v[2]);
  t.cacheWrite = amountOf(v[3]);
  t.cacheWriteKnownSplit = amountOf(v[4]);
  t.cacheWrite1h = amountOf(v[5]);
  t.cacheWriteSplitEventCount = amountOf(v[6]);
  t.total = amountOf(v[7]);
  t.eventCount = countOf(v[8]);
  // The present counts fill slots 9 to 13 and the absent ones 14 to 18; for `i` = 2 that is
  // `v[11]` and `v[16]`.
  for (std::size_t i = 0; i < 5; ++i) {
    t.presentPerField[i] = countOf(v[9 + i]);
    t.absentPerField[i] = countOf(v[14 + i]);
  }
  return t;
}

TokenModelKey TokenMergedResult::modelOf(Element provider, Element model) {
  return TokenModelKey{optionalTextOf(provider), optionalTextOf(model)};
}

std::map<TokenModelKey, TokenFieldTotals> TokenMergedResult::modelBucketsOf(Element j) {
  std::map<TokenModelKey, TokenFieldTotals> out;
  for (const Element entry : arrayOf(j)) {
    const auto v = itemsOf<3>(entry);
    // `emplace` leaves the first entry in place when a key repeats, so its result is checked;
    // otherwise the second totals would vanish silently.
    if (!out.emplace(modelOf(v[0], v[1]), totalsOf(v[2])).second) throw Refused{};
  }
  return out;
}

TokenMergedResult::DayTotals TokenMergedResult::dayTotalsOf(Element j) {
  DayTotals out;
  for (const Element entry : arrayOf(j)) {
    const auto v = itemsOf<2>(entry);
    if (!out.emplace(std::string(textOf(v[0])), totalsOf(v[1])).second) throw Refused{};
  }
  return out;
}

// Each day gets its own bucket map, so a model may recur on different days but not within one.
TokenMergedResult::DayModels TokenMergedResult::dayModelsOf(Element j) {
  DayModels out;
  for (const Element entry : arrayOf(j)) {
    const auto v = itemsOf<2>(entry);
    if (!out.emplace(std::string(textOf(v[0])), modelBucketsOf(v[1])).second) throw Refused{};
  }
  return out;
}

}  // namespace oskel::engine
