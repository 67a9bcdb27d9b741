/*
 * Compares two buckets key by key, and the first key that differs decides. An absent day or model
 * id is read as empty text; buckets that differ in none of the four keys tie.
 */
#include "engine/core/tokens/token_bucket_order.h"

#include "base/utf8.h"

namespace oskel::engine {

bool tokenBucketOrder(const TokenAnalyticsBucket& a, const TokenAnalyticsBucket& b) {
  const auto& ka = a.key;
  const auto& kb = b.key;
  if (int c = base::compareNfcCodePoints(ka.session.storageRoot, kb.session.storageRoot); c != 0)
    return c < 0;
  if (int c = base::compareNfcCodePoints(ka.session.sessionID, kb.session.sessionID); c != 0)
    return c < 0;
  if (int c = base::compareNfcCodePoints(ka.day.value_or(""), kb.day.value_or("")); c != 0)
    return c < 0;
  return base::compareNfcCodePoints(ka.model.modelID.value_or(""), kb.model.modelID.value_or("")) <
         0;
}

}  // namespace oskel::engine
