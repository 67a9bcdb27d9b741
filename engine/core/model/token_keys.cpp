/*
 * Splits cache writes by lifetime and converts recorded counts and their grouping keys to and from
 * JSON. Counts and the parts of a model key may be missing on either side, while a session key
 * needs all three of its parts to be read.
 */
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

RecordedTokens::CacheWriteDurations RecordedTokens::cacheWriteDurations() const {
  // Without a whole figure all three parts are absent, even if split figures were recorded.
  if (!cacheWrite) return {};
  std::int64_t w = *cacheWrite;
  if (cacheWriteKnownSplit && cacheWrite1h) {
    std::int64_t k = *cacheWriteKnownSplit;
    std::int64_t h = *cacheWrite1h;
    // These bounds keep both subtractions below from going negative or overflowing.
    if (w >= 0 && k >= 0 && h >= 0 && h <= k && k <= w) {
      // A whole of 1000 with 600 split and 0 for one hour gives 600, 0 and 400 unsplit. When the
      // split covers the whole, the rest is absent rather than zero.
      return {k - h, h, w == k ? std::nullopt : std::optional<std::int64_t>(w - k)};
    }
  }
  // A contradictory split is dropped entirely: 600 split out of 500 yields 500 unsplit.
  return {std::nullopt, std::nullopt, w};
}

Json toJson(const RecordedTokens& v) {
  return JsonObjectWriter()
      .optional("input", v.input)
      .optional("output", v.output)
      .optional("cacheRead", v.cacheRead)
      .optional("cacheWrite", v.cacheWrite)
      .optional("cacheWriteKnownSplit", v.cacheWriteKnownSplit)
      .optional("cacheWrite1h", v.cacheWrite1h)
      .optional("total", v.total)
      .take();
}

void fromJson(const Json& j, RecordedTokens& out) {
  JsonObjectReader r(j, "recorded tokens");
  r.optional("input", out.input);
  r.optional("output", out.output);
  r.optional("cacheRead", out.cacheRead);
  r.optional("cacheWrite", out.cacheWrite);
  r.optional("cacheWriteKnownSplit", out.cacheWriteKnownSplit);
  r.optional("cacheWrite1h", out.cacheWrite1h);
  r.optional("total", out.total);
}

Json toJson(const TokenSessionKey& v) {
  return JsonObjectWriter()
      .field("kind", v.kind)
      .field("storageRoot", v.storageRoot)
      .field("sessionID", v.sessionID)
      .take();
}

void fromJson(const Json& j, TokenSessionKey& out) {
  JsonObjectReader r(j, "a token session key");
  r.required("kind", out.kind);
  r.required("storageRoot", out.storageRoot);
  r.required("sessionID", out.sessionID);
}

Json toJson(const TokenModelKey& v) {
  return JsonObjectWriter()
      .optional("providerID", v.providerID)
      .optional("modelID", v.modelID)
      .take();
}

void fromJson(const Json& j, TokenModelKey& out) {
  JsonObjectReader r(j, "a token model key");
  r.optional("providerID", out.providerID);
  r.optional("modelID", out.modelID);
}

}  // namespace oskel::engine
