#pragma once
// The one switch of the engine-store features (hourly output, output
// activity, helper collection): on exactly when the process environment holds
// ORMLET_ENGINE_STORE with the value "1", no trimming and no other form.
// Objects read it once, when they are made.

namespace oskel::engine {

bool engineStoreSwitchOn();

}  // namespace oskel::engine
