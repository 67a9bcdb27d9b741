#pragma once
// Brings the shared JSON building blocks into the engine's namespace, so that
// the engine's own `toJson` / `fromJson` overloads and the base ones for
// scalars and containers are found together.

#include "base/json_codec.h"

namespace oskel::engine {

using base::fromJson;
using base::fromJsonAlternating;
using base::Instant;
using base::Json;
using base::JsonObjectReader;
using base::JsonObjectWriter;
using base::toJson;
using base::toJsonAlternating;

}  // namespace oskel::engine
