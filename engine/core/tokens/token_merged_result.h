#pragma once
// The merged result a token source keeps beside its cache file: what the
// merge of exactly the cached states came to, so that a start on which no
// log changed publishes without merging.
//
// The file is one header line, then the body:
//   {"version":<n>,"zone":"<zone>","states":"<cache file digest>","body":"<body digest>"}
// The header ties the body to one cache file and one time zone; a file of
// another version, zone or cache, a torn body or a body that does not
// parse is refused, and the source then merges as without the file.
//
// Totals are coded as 19 numbers (absent amounts null), model buckets as
// [[provider, model, totals]...], times as seconds since the reference
// date. The decoders throw `Refused` on anything a merge could not have
// produced.

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/token_keys.h"
#include "engine/core/tokens/token_field_totals.h"
#include "engine/core/tokens/token_stored_json.h"

namespace oskel::engine {

struct TokenMergedResult {
  TokenMergedResult() = delete;

  // Codes the body, an object whose members `members` appends, and writes
  // it under its header, aside and renamed. False when the body has no JSON
  // form (a text that is not UTF-8): no file is written then. A write that
  // fails is not told: without the file a start only merges in full.
  static bool write(const std::string& file, std::int64_t version, const std::string& zone,
                    const std::string& statesDigest,
                    const std::function<void(TokenJsonAppender&)>& members);
  // The body of the file when its header names this version, zone and
  // cache digest and the body is the one it vouches for.
  static std::optional<std::string> read(const std::string& file, std::int64_t version,
                                         const std::string& zone, const std::string& statesDigest);

  // Coding.
  static void appendAmount(TokenJsonAppender& out, const TokenFieldTotals::Amount& a);
  static void appendTotals(TokenJsonAppender& out, const TokenFieldTotals& t);
  template <class Text>
  static void appendOptionalText(TokenJsonAppender& out, const std::optional<Text>& text) {
    if (text)
      out.value(std::string_view(*text));
    else
      out.raw("null");
  }
  static void appendOptionalInstant(TokenJsonAppender& out, const std::optional<Instant>& at);
  static void appendModelBuckets(TokenJsonAppender& out,
                                 const std::map<TokenModelKey, TokenFieldTotals>& buckets);
  using DayTotals = std::map<std::string, TokenFieldTotals>;
  using DayModels = std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>>;
  // The "dayTotals" and "dayModels" members: [[day, totals]...] and
  // [[day, models]...].
  static void appendDays(TokenJsonAppender& out, const DayTotals& totals, const DayModels& models);

  // Decoding.
  struct Refused {};
  using Element = simdjson::dom::element;

  // The named members of a body's object (a repeated one counts with its
  // last value); none when the body is no object or lacks one of them.
  template <std::size_t N>
  static std::optional<std::array<Element, N>> members(
      simdjson::dom::parser& parser, std::string_view body,
      const std::array<std::string_view, N>& names) {
    Element root;
    if (parser.parse(body.data(), body.size(), true).get(root) != simdjson::SUCCESS)
      return std::nullopt;
    std::array<std::optional<Element>, N> found;
    if (!TokenStoredJson::forEachMember(root, [&](std::string_view key, Element value) {
          for (std::size_t i = 0; i < N; ++i)
            if (key == names[i]) found[i] = value;
          return true;
        }))
      return std::nullopt;
    std::array<Element, N> out;
    for (std::size_t i = 0; i < N; ++i) {
      if (!found[i]) return std::nullopt;
      out[i] = *found[i];
    }
    return out;
  }
  static simdjson::dom::array arrayOf(Element j);
  // The elements of an array of exactly `N`.
  template <std::size_t N>
  static std::array<Element, N> itemsOf(Element j) {
    std::array<Element, N> out;
    std::size_t n = 0;
    for (const Element item : arrayOf(j)) {
      if (n == N) throw Refused{};
      out[n++] = item;
    }
    if (n != N) throw Refused{};
    return out;
  }
  static std::string_view textOf(Element j);
  static std::optional<std::string> optionalTextOf(Element j);
  // A count: an integer of at least 0.
  static std::int64_t countOf(Element j);
  static TokenFieldTotals::Amount amountOf(Element j);
  static Instant instantOf(Element j);
  static std::optional<Instant> optionalInstantOf(Element j);
  static TokenFieldTotals totalsOf(Element j);
  static TokenModelKey modelOf(Element provider, Element model);
  static std::map<TokenModelKey, TokenFieldTotals> modelBucketsOf(Element j);
  // The members `appendDays` wrote; a day given twice is refused.
  static DayTotals dayTotalsOf(Element j);
  static DayModels dayModelsOf(Element j);
};

}  // namespace oskel::engine
