/*
 * Turns recorded token counts into money with exact decimals, and loads the rates this needs.
 * dayValue picks the snapshots of one day, amountsOf reshapes each of their records into
 * TokenAmounts, and evaluate prices those against one model's rates; dayValue then sums the
 * results and rounds once at the end. A missing model or rate, a negative count or an inexact step
 * gives an absent result instead of a guess, and incomplete data turns a price into a lower bound.
 * Tables come from bundled or load, which decode JSON through the fromJson functions and then
 * check the header fields.
 */
#include "engine/core/limits/api_price_table.h"

#include <limits>

#include "base/file_io.h"

namespace oskel::engine {
namespace {

using Status = ExactDecimal::Status;

constexpr std::size_t kMaxRateBytes = 64;

// Checks the text before parsing it, so isValidRate alone decides which spellings count as a rate,
// whatever else the decimal parser may accept.
std::optional<ExactDecimal> rate(const std::optional<std::string>& text) {
  if (!text || !APIPriceTable::isValidRate(*text)) return std::nullopt;
  return ExactDecimal::parse(*text);
}

// Checks the upper end only; dayValue tests for negative totals itself. A comparison without a
// result counts as out of range.
bool withinInt64(const ExactDecimal& d) {
  const auto c =
      ExactDecimal::compare(d, ExactDecimal::fromInt64(std::numeric_limits<std::int64_t>::max()));
  return c && *c <= 0;
}

std::optional<std::int64_t> checkedSum(std::initializer_list<std::int64_t> values) {
  std::int64_t sum = 0;
  for (auto v : values)
    if (__builtin_add_overflow(sum, v, &sum)) return std::nullopt;
  return sum;
}

// Tells evaluate whether the input count already contains the cached tokens. A kind not listed
// here gets unknown, which can be priced only while its cache counts are zero or absent.
InputSemantics semanticsOf(AgentKind kind) {
  if (kind == AgentKind::claude) return InputSemantics::excludesCache;
  if (kind == AgentKind::codex) return InputSemantics::includesCache;
  return InputSemantics::unknown;
}

// The amounts of one day record; absent when it is all zeros and adds nothing.
std::optional<TokenAmounts> amountsOf(const RecordedTokens& t, MeasureQuality q,
                                      InputSemantics semantics) {
  TokenAmounts a;
  a.inputSemantics = semantics;
  const std::optional<std::int64_t>* five[] = {&t.input, &t.output, &t.cacheRead, &t.cacheWrite,
                                               &t.total};
  // Nothing recorded and zeros recorded are different cases. With no count present the empty
  // amounts go back, evaluate cannot price them and the day becomes a lower bound; with zeros
  // only, the record is dropped and the day can stay complete.
  bool anyPresent = false;
  bool allZero = true;
  for (const auto* v : five) {
    if (!*v) continue;
    anyPresent = true;
    allZero = allZero && **v == 0;
  }
  if (!anyPresent) return a;
  if (allZero) return std::nullopt;
  const auto amount = [&](const std::optional<std::int64_t>& v) {
    return v ? std::optional<Amount>(Amount{*v, q}) : std::nullopt;
  };
  a.input = amount(t.input);
  a.output = amount(t.output);
  a.cacheRead = amount(t.cacheRead);
  // The reported total is carried along but has no rate, so evaluate cannot price a record that
  // holds only a total.
  a.reportedTotal = amount(t.total);
  if (t.cacheWrite) {
    const std::int64_t w = *t.cacheWrite;
    // Both parts of the split are needed. If either is missing, the whole write goes to the
    // unsplit amount.
    if (!t.cacheWriteKnownSplit || !t.cacheWrite1h) {
      a.cacheWriteUnsplit = Amount{w, q};
    } else {
      const std::int64_t k = *t.cacheWriteKnownSplit;
      const std::int64_t h = *t.cacheWrite1h;
      // The known split must fit inside the write, and its one-hour part inside the split. This
      // order also keeps each difference below from going negative or overflowing. With w = 100, k
      // = 80 and h = 30 the result is 50 at five minutes, 30 at one hour and 20 unsplit.
      if (w >= k && k >= h && h >= 0) {
        a.cacheWrite5m = Amount{k - h, q};
        a.cacheWrite1h = Amount{h, q};
        if (w != k) a.cacheWriteUnsplit = Amount{w - k, q};
      } else {
        a.cacheWriteUnsplit = Amount{w, q};  // the split contradicts itself
      }
    }
  }
  return a;
}

}  // namespace

bool APIPriceTable::isValidRate(std::string_view text) {
  if (text.empty() || text.size() > kMaxRateBytes) return false;
  const auto point = text.find('.');
  const auto allDigits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Only the first point separates the parts, so a second one lands in the fraction and fails the
  // digit check: "1.2.3" leaves "2.3". Signs, exponents and spaces fail the same way, and ".5" and
  // "5." fail because one part is empty.
  if (point == std::string_view::npos) return allDigits(text);
  return allDigits(text.substr(0, point)) && allDigits(text.substr(point + 1));
}

// Works in three steps: find the uncached input, choose a rate for unsplit cache writes, then sum
// count times rate over six terms. One nonzero term that cannot be priced makes the whole result
// unknown, so no partial sum gets out.
APIPriceEvaluation APIPriceTable::evaluate(const std::optional<std::string>& model,
                                           const TokenAmounts& tokens) const {
  const auto unknown = APIPriceEvaluation::unknown();
  if (schemaVersion != 1 || currency != "USD" || !model) return unknown;
  const auto entry = models.find(*model);
  if (entry == models.end()) return unknown;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (fixtureOnly && model->rfind("fixture-", 0) != 0) return unknown;
  const APIModelPrices& prices = entry->second;

  const auto count = [](const std::optional<Amount>& a) {
    return a ? std::optional<std::int64_t>(a->value) : std::nullopt;
  };
  const auto zeroOrAbsent = [](const std::optional<Amount>& a) { return !a || a->value == 0; };

  // Uncached input.
  std::optional<std::int64_t> uncached;
  if (tokens.input) {
    switch (tokens.inputSemantics) {
      case InputSemantics::excludesCache:
        uncached = tokens.input->value;
        break;
      case InputSemantics::includesCache: {
        // The input contains the cached tokens here, so without a cache read count the uncached
        // share cannot be told. Absent cache writes count as 0. An input of 1000 with 300 read
        // leaves 700 at the input rate.
        if (!tokens.cacheRead) return unknown;
        const auto cached = checkedSum(
            {tokens.cacheRead->value, count(tokens.cacheWrite5m).value_or(0),
             count(tokens.cacheWrite1h).value_or(0), count(tokens.cacheWriteUnsplit).value_or(0)});
        // A negative sum would raise the uncached count above the input. A single negative count
        // hidden by a larger positive one passes here but is rejected in the term loop below.
        if (!cached || *cached < 0) return unknown;
        std::int64_t rest = 0;
        if (__builtin_sub_overflow(tokens.input->value, *cached, &rest) || rest < 0) return unknown;
        uncached = rest;
        break;
      }
      case InputSemantics::unknown:
        // With no cached tokens both readings of the input agree, so the count can be used as it
        // is. Otherwise they differ and neither is chosen.
        if (!zeroOrAbsent(tokens.cacheRead) || !zeroOrAbsent(tokens.cacheWrite5m) ||
            !zeroOrAbsent(tokens.cacheWrite1h) || !zeroOrAbsent(tokens.cacheWriteUnsplit))
          return unknown;
        uncached = tokens.input->value;
        break;
    }
  }

  // The rate of cache writes of unknown lifetime: the table's own, else the
  // cheaper of the two known lifetimes, which only gives a lower bound.
  std::optional<std::string> unsplitRate = prices.cacheWriteUnsplit;
  bool unsplitInferred = false;
  // Inference needs a positive count, so a write of 0 does not turn an exact price into a lower
  // bound.
  if (!unsplitRate && tokens.cacheWriteUnsplit && tokens.cacheWriteUnsplit->value > 0 &&
      prices.cacheWrite5m && prices.cacheWrite1h) {
    const auto fiveMinutes = ExactDecimal::parse(*prices.cacheWrite5m);
    const auto oneHour = ExactDecimal::parse(*prices.cacheWrite1h);
    if (fiveMinutes && oneHour) {
      // Only a strictly cheaper one-hour rate is taken; a tie keeps the five-minute one. The
      // chosen text still passes through rate() in the loop below.
      unsplitRate = ExactDecimal::compare(*oneHour, *fiveMinutes) == -1 ? prices.cacheWrite1h
                                                                        : prices.cacheWrite5m;
      unsplitInferred = true;
    }
  }

  // The rates are references into the table entry and to unsplitRate, so that local must be
  // settled before this array is built and must outlive it. The first term uses the uncached
  // count, not the raw input.
  const struct {
    std::optional<std::int64_t> count;
    const std::optional<std::string>& rate;
  } terms[] = {
      {uncached, prices.input},
      {count(tokens.output), prices.output},
      {count(tokens.cacheRead), prices.cacheRead},
      {count(tokens.cacheWrite5m), prices.cacheWrite5m},
      {count(tokens.cacheWrite1h), prices.cacheWrite1h},
      {count(tokens.cacheWriteUnsplit), unsplitRate},
  };
  bool anyCount = false;
  for (const auto& term : terms) anyCount = anyCount || term.count.has_value();
  if (!anyCount) return unknown;

  ExactDecimal total;
  for (const auto& term : terms) {
    // The zero test comes before the rate lookup, so a count of 0 needs no rate and a model
    // without an output price can still be priced when it wrote nothing.
    if (!term.count || *term.count == 0) continue;
    if (*term.count < 0) return unknown;
    const auto r = rate(term.rate);
    if (!r) return unknown;
    const auto product = ExactDecimal::multiply(*r, ExactDecimal::fromInt64(*term.count));
    // An inexact product or sum is refused, because the result is handed out as an exact amount.
    if (product.status != Status::exact) return unknown;
    const auto sum = ExactDecimal::add(total, product.value);
    if (sum.status != Status::exact) return unknown;
    total = sum.value;
  }
  if (total.isNaN() || !withinInt64(total)) return unknown;

  MeasureQuality quality = MeasureQuality::completeRecorded;
  const std::optional<Amount>* present[] = {&tokens.input,        &tokens.output,
                                            &tokens.cacheRead,    &tokens.cacheWrite5m,
                                            &tokens.cacheWrite1h, &tokens.cacheWriteUnsplit};
  // Absent input or output means some use may be missing from the sum. Absent cache counts do not
  // lower the quality; only those present with a lesser quality do.
  if (!tokens.input || !tokens.output) quality = MeasureQuality::lowerBound;
  for (const auto* a : present)
    if (*a && (*a)->quality != MeasureQuality::completeRecorded)
      quality = MeasureQuality::lowerBound;
  if (unsplitInferred || prices.requestSizeTiered.value_or(false))
    quality = MeasureQuality::lowerBound;
  return {total, quality};
}

std::optional<APIValue> APIPriceTable::dayValue(const std::vector<TokenRecordSnapshot>& snapshots,
                                                Instant dayStart) const {
  ExactDecimal total;
  bool complete = true;
  bool anyPriced = false;
  std::int64_t pricedOutput = 0;
  std::int64_t unpricedOutput = 0;
  for (const auto& snapshot : snapshots) {
    // Snapshots of other days are passed over without making the day incomplete.
    if (!snapshot.today || snapshot.today->dayStart != dayStart) continue;
    const DailyTokenRecord& today = *snapshot.today;
    complete = complete && today.isComplete;
    // Without a breakdown the day's tokens become one incomplete record with an empty model key.
    // evaluate cannot price that, so its output counts as unpriced.
    const std::vector<ModelTokenRecord> records =
        today.modelBreakdown
            ? *today.modelBreakdown
            : std::vector<ModelTokenRecord>{ModelTokenRecord{TokenModelKey{}, today.tokens, false}};
    const InputSemantics semantics = semanticsOf(snapshot.kind);
    for (const auto& record : records) {
      const MeasureQuality q =
          record.isComplete ? MeasureQuality::completeRecorded : MeasureQuality::lowerBound;
      const auto amounts = amountsOf(record.tokens, q, semantics);
      // All-zero records are skipped before pricing, so an unlisted model with no use does not
      // lower the day's quality.
      if (!amounts) continue;
      const auto e = evaluate(std::optional<std::string>(record.model.modelID), *amounts);
      const std::int64_t out = record.tokens.output.value_or(0);
      // A negative count voids the whole day; added to unpricedOutput it would silently shrink
      // that sum.
      if (out < 0) return std::nullopt;
      if (!e.microUSD) {
        if (__builtin_add_overflow(unpricedOutput, out, &unpricedOutput)) return std::nullopt;
        complete = false;
        continue;
      }
      const auto sum = ExactDecimal::add(total, *e.microUSD);
      if (sum.status != Status::exact) return std::nullopt;
      total = sum.value;
      if (__builtin_add_overflow(pricedOutput, out, &pricedOutput)) return std::nullopt;
      anyPriced = true;
      if (e.quality != MeasureQuality::completeRecorded) complete = false;
    }
  }
  if (!anyPriced || total.isNaN() || total.isNegative() || !withinInt64(total)) return std::nullopt;
  // A lower bound must not exceed the true value, so it is rounded down: 442.5 becomes 442, while
  // a complete 1234.5 becomes 1235. The range check above still holds after rounding up, since the
  // limit is a whole number.
  const auto micro = total.roundedToInt64(complete ? ExactDecimal::Rounding::halfUp
                                                   : ExactDecimal::Rounding::down);
  if (!micro) return std::nullopt;
  APIValue value;
  value.pricedValue = Money{*micro, "USD", 6};
  value.priceTableID = tableID;
  value.pricedOutput = pricedOutput;
  value.unpricedOutput = unpricedOutput;
  value.quality = complete ? MeasureQuality::completeRecorded : MeasureQuality::lowerBound;
  value.priceDate = priceDate;
  return value;
}

std::optional<std::string> APIPriceTable::resourceFolder() {
  const auto program = base::executablePath();
  if (!program) return std::nullopt;
  // Replaces the program's file name, so "/opt/x/tool" gives "/opt/x/resources". A path without a
  // slash gives no folder.
  const auto slash = program->find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return program->substr(0, slash) + "/resources";
}

base::Expected<APIPriceTable, APIPriceLoadError> APIPriceTable::bundled() {
  const auto folder = resourceFolder();
  if (!folder)
    return APIPriceLoadError{APIPriceLoadError::Kind::invalidTable, "no resources folder"};
  return load(*folder + "/" + std::string(kResourceName));
}

base::Expected<APIPriceTable, APIPriceLoadError> APIPriceTable::load(const std::string& path) {
  using Kind = APIPriceLoadError::Kind;
  auto bytes = base::readFileLimited(path, kMaxFileBytes);
  if (!bytes) {
    const auto& error = bytes.error();
    // A missing or oversized file counts as an invalid table; other read failures are reported as
    // unreadable.
    const Kind kind = error.kind == base::ReadFileError::Kind::notFound ||
                              error.kind == base::ReadFileError::Kind::tooLarge
                          ? Kind::invalidTable
                          : Kind::unreadable;
    return APIPriceLoadError{kind, error.message};
  }
  auto table = base::decodeJson<APIPriceTable>(*bytes, base::JsonLimits{kMaxFileBytes, 16});
  if (!table) return APIPriceLoadError{Kind::malformed, table.error().message};
  // Decoding proves only the shape, so the header values are checked here. Rate texts are not:
  // evaluate checks each one when it is needed, so a bad text affects only the counts that use it.
  if (table->schemaVersion != 1 || table->tableID.empty() || table->source.empty() ||
      table->version.empty() || table->currency != "USD")
    return APIPriceLoadError{Kind::invalidTable, "not a price table of schema 1 in USD"};
  return std::move(*table);
}

// The keys must match those in fromJson below, or a saved table would lose rates when read back.
Json toJson(const APIModelPrices& v) {
  return JsonObjectWriter()
      .optional("input", v.input)
      .optional("output", v.output)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite5m", v.cacheWrite5m)
      .optional("cacheWrite1h", v.cacheWrite1h)
      .optional("cacheWriteUnsplit", v.cacheWriteUnsplit)
      .optional("requestSizeTiered", v.requestSizeTiered)
      .take();
}

void fromJson(const Json& j, APIModelPrices& out) {
  JsonObjectReader r(j, "model prices");
  r.optional("input", out.input);
  r.optional("output", out.output);
  r.optional("cacheRead", out.cacheRead);
  r.optional("cacheWrite5m", out.cacheWrite5m);
  r.optional("cacheWrite1h", out.cacheWrite1h);
  r.optional("cacheWriteUnsplit", out.cacheWriteUnsplit);
  r.optional("requestSizeTiered", out.requestSizeTiered);
}

Json toJson(const APIPriceTable& v) {
  return JsonObjectWriter()
      .field("schemaVersion", v.schemaVersion)
      .field("tableID", v.tableID)
      .field("source", v.source)
      .field("version", v.version)
      .field("fixtureOnly", v.fixtureOnly)
      .field("currency", v.currency)
      .optional("priceDate", v.priceDate)
      .field("models", v.models)
      .take();
}

// A file has to state fixtureOnly, schemaVersion and currency even though the struct has defaults
// for them; only the price date may be left out.
void fromJson(const Json& j, APIPriceTable& out) {
  JsonObjectReader r(j, "a price table");
  r.required("schemaVersion", out.schemaVersion);
  r.required("tableID", out.tableID);
  r.required("source", out.source);
  r.required("version", out.version);
  r.required("fixtureOnly", out.fixtureOnly);
  r.required("currency", out.currency);
  r.optional("priceDate", out.priceDate);
  r.required("models", out.models);
}

}  // namespace oskel::engine
