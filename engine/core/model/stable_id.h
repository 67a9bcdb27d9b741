#pragma once
// Typed text identifiers. The domain tag keeps identifiers of different kinds
// apart at compile time: a project id can never be passed where a run id is
// expected, although both are plain texts underneath.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>

#include "engine/core/json_coding.h"

namespace oskel::engine {

template <class Domain>
struct StableID {
  std::string rawValue;

  bool operator==(const StableID&) const = default;
  auto operator<=>(const StableID&) const = default;
};

// A project, as the project registry allocates it.
struct ProjectDomain {};

// Written as {"rawValue": text}, never as a bare string.
template <class Domain>
Json toJson(const StableID<Domain>& id) {
  return JsonObjectWriter().field("rawValue", id.rawValue).take();
}

template <class Domain>
void fromJson(const Json& j, StableID<Domain>& out) {
  JsonObjectReader r(j, "an identifier object");
  r.required("rawValue", out.rawValue);
}

}  // namespace oskel::engine

template <class Domain>
struct std::hash<oskel::engine::StableID<Domain>> {
  std::size_t operator()(const oskel::engine::StableID<Domain>& id) const noexcept {
    return std::hash<std::string>{}(id.rawValue);
  }
};
