/*
 * Binds the three callables to one link by reference, so copies of the record still use that link.
 */
#include "settings/logic/island_control.h"

#include "settings/logic/island_link.h"

namespace oskel::settings {

IslandControl IslandControl::Of(const IslandLink& link) {
  return IslandControl{[&link] { return link.SignalShop(); },
                       [&link] { return link.StartIsland(); }, [&link] { return link.Notify(); }};
}

}  // namespace oskel::settings
