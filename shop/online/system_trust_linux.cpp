/*
 * Gives libcurl no extra option bits, so its default authorities apply.
 */
#include "shop/online/system_trust.h"

namespace oskel::shop {

long SystemTrustSslOptions() {
  return 0;
}

}  // namespace oskel::shop
