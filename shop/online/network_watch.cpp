/*
 * Tells a loopback host by its spelling alone, without a lookup.
 */
#include "shop/online/network_watch.h"

namespace oskel::shop {

bool Network::IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

}  // namespace oskel::shop
