// The route table through the IP helper: a default route is a zero prefix of
// length zero on an interface other than the loopback one. The system calls
// the watch's callback on a thread of its own whenever a route changes.
// The socket headers come before the IP helper's, which need them.
#include <winsock2.h>
#include <ws2ipdef.h>
//
#include <iphlpapi.h>
#include <netioapi.h>

#include <mutex>

#include "shop/online/network_watch.h"

namespace oskel::shop {

namespace {

bool HasDefaultRoute() {
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (::GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) return false;
  bool found = false;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (row.DestinationPrefix.PrefixLength != 0) continue;
    if (row.InterfaceLuid.Info.IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    found = true;
  }
  ::FreeMibTable(table);
  return found;
}

}  // namespace

bool Network::RouteTo(const std::string& host) {
  return IsLoopback(host) || HasDefaultRoute();
}

struct NetworkWatch::State {
  std::function<void()> returned;
  std::mutex mutex;  // one change judged at a time
  bool online = false;
  HANDLE notification = nullptr;
};

namespace {

void CALLBACK routeChanged(void* context, MIB_IPFORWARD_ROW2*, MIB_NOTIFICATION_TYPE) {
  auto* state = static_cast<NetworkWatch::State*>(context);
  std::lock_guard<std::mutex> lock(state->mutex);
  bool now = HasDefaultRoute();
  if (now && !state->online) state->returned();
  state->online = now;
}

}  // namespace

NetworkWatch::NetworkWatch(std::function<void()> returned) : state_(std::make_unique<State>()) {
  state_->returned = std::move(returned);
  state_->online = HasDefaultRoute();
  // No watch when the system refuses one: nothing is raised.
  if (::NotifyRouteChange2(AF_UNSPEC, routeChanged, state_.get(), FALSE, &state_->notification) !=
      NO_ERROR)
    state_->notification = nullptr;
}

NetworkWatch::~NetworkWatch() {
  // Waits for a callback in progress to finish.
  if (state_->notification) ::CancelMibChangeNotify2(state_->notification);
}

}  // namespace oskel::shop
