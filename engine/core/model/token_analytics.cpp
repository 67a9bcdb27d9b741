/*
 * Reads and writes token analytics as JSON, from the input semantics up to the whole snapshot, and
 * implements the bucket list's sharing. Each record's writer and reader use the same keys, so a
 * key changed in one must change in the other. Lists share one vector until own() is asked for a
 * changeable one.
 */
#include "engine/core/model/token_analytics.h"

namespace oskel::engine {
namespace {
using S = TokenInputSemantics;
// Writing, parsing and JSON reading all go through this table, so a new enumerator needs a row
// here and a larger array size.
constexpr std::array<base::EnumText<S>, 3> kTokenSemanticsTexts{{
    {S::includesCache, "includesCache"},
    {S::excludesCache, "excludesCache"},
    {S::unknown, "unknown"},
}};
}  // namespace

std::string_view toString(TokenInputSemantics v) {
  return base::enumToText(v, kTokenSemanticsTexts);
}
std::optional<TokenInputSemantics> parseTokenInputSemantics(std::string_view text) {
  return base::enumFromText(text, kTokenSemanticsTexts);
}
Json toJson(TokenInputSemantics v) {
  return Json(std::string(toString(v)));
}
void fromJson(const Json& j, TokenInputSemantics& out) {
  out = base::enumFromJson(j, kTokenSemanticsTexts, "token input semantics");
}

Json toJson(const TokenAnalyticsBucketKey& v) {
  return JsonObjectWriter()
      .field("session", v.session)
      .optional("day", v.day)
      .field("model", v.model)
      .take();
}

void fromJson(const Json& j, TokenAnalyticsBucketKey& out) {
  JsonObjectReader r(j, "a token analytics bucket key");
  r.required("session", out.session);
  // The day is the one part of the key that may be missing.
  r.optional("day", out.day);
  r.required("model", out.model);
}

Json toJson(const TokenAnalyticsBucket& v) {
  return JsonObjectWriter()
      .field("key", v.key)
      .field("tokens", v.tokens)
      .field("inputSemantics", v.inputSemantics)
      .optional("recordCount", v.recordCount)
      .field("isComplete", v.isComplete)
      .take();
}

void fromJson(const Json& j, TokenAnalyticsBucket& out) {
  JsonObjectReader r(j, "a token analytics bucket");
  r.required("key", out.key);
  r.required("tokens", out.tokens);
  r.required("inputSemantics", out.inputSemantics);
  r.optional("recordCount", out.recordCount);
  r.required("isComplete", out.isComplete);
}

const std::vector<TokenAnalyticsBucket>& TokenAnalyticsBucketList::list() const {
  // An empty list holds no vector, so a static one gives callers a reference that stays valid
  // after the call.
  static const std::vector<TokenAnalyticsBucket> kNone;
  return buckets_ ? *buckets_ : kNone;
}

// Allocates on first use and copies when the vector is shared. If three lists share one, changing
// the first leaves the other two still sharing the old vector.
std::vector<TokenAnalyticsBucket>& TokenAnalyticsBucketList::own() {
  if (!buckets_) {
    buckets_ = std::make_shared<std::vector<TokenAnalyticsBucket>>();
  } else if (buckets_.use_count() > 1) {
    buckets_ = std::make_shared<std::vector<TokenAnalyticsBucket>>(*buckets_);
  }
  return *buckets_;
}

Json toJson(const TokenAnalyticsBucketList& v) {
  return toJson(v.list());
}

void fromJson(const Json& j, TokenAnalyticsBucketList& out) {
  // Reading into a separate vector leaves the target as it was if an element fails. The assignment
  // then replaces the shared pointer, so other copies keep their buckets.
  std::vector<TokenAnalyticsBucket> buckets;
  fromJson(j, buckets);
  out = std::move(buckets);
}

Json toJson(const TokenAnalyticsSnapshot& v) {
  return JsonObjectWriter()
      .field("kind", v.kind)
      .field("buckets", v.buckets)
      .field("capturedAt", v.capturedAt)
      .field("timeZoneIdentifier", v.timeZoneIdentifier)
      .field("isComplete", v.isComplete)
      .optional("unavailableReason", v.unavailableReason)
      .take();
}

void fromJson(const Json& j, TokenAnalyticsSnapshot& out) {
  JsonObjectReader r(j, "a token analytics snapshot");
  r.required("kind", out.kind);
  r.required("buckets", out.buckets);
  r.required("capturedAt", out.capturedAt);
  r.required("timeZoneIdentifier", out.timeZoneIdentifier);
  r.required("isComplete", out.isComplete);
  r.optional("unavailableReason", out.unavailableReason);
}

}  // namespace oskel::engine
