/*
 * Passes each request to the island link and keeps no playing state, so `Playing` asks afresh on
 * every call.
 */
#include "settings/logic/demonstration.h"

#include "settings/logic/window_instance.h"

namespace oskel::settings {

bool IslandDemonstration::Playing() const {
  return DemonstrationSignal::Playing(link_.Root());
}

bool IslandDemonstration::Play() {
  return link_.PlayDemo();
}

void IslandDemonstration::End() {
  (void)link_.EndDemo();
}

}  // namespace oskel::settings
