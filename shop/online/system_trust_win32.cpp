#include <curl/curl.h>

#include "shop/online/system_trust.h"

namespace oskel::shop {

// The build's libcurl carries no CA bundle of its own: without this every
// server signed by a public authority fails its certificate check.
long SystemTrustSslOptions() {
  return CURLSSLOPT_NATIVE_CA;
}

}  // namespace oskel::shop
