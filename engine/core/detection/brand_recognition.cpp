/*
 * Looks up how an option name consumes what follows it, and builds the top-level scope of a
 * product. That scope starts as a copy of the rule's own sets and grows through the same lookup,
 * so a name it already knows is not added again.
 */
#include "engine/core/detection/brand_recognition.h"

namespace oskel::engine {

// The first set that holds the name decides, even when a later one lists it too.
std::optional<OptionArity> OptionScope::arity(std::string_view name) const {
  if (values.contains(name)) return OptionArity::required;
  if (optionalValues.contains(name)) return OptionArity::optional;
  if (arrays.contains(name)) return OptionArity::array;
  if (booleans.contains(name)) return OptionArity::boolean;
  return std::nullopt;
}

OptionScope BrandRecognition::rootScope() const {
  OptionScope scope{valueOptions, optionalValues, arrayOptions, booleans};
  auto known = [&scope](const std::string& name) { return scope.arity(name).has_value(); };
  for (const auto* list : {&headless, &server, &interactive}) {
    for (const ArgvMarker& marker : *list) {
      // Subcommands and positional prompts are not options and add nothing here.
      if (marker.kind != ArgvMarker::Case::flag && marker.kind != ArgvMarker::Case::flagValue)
        continue;
      if (known(marker.name)) continue;
      if (marker.kind == ArgvMarker::Case::flagValue || marker.takesValue) {
        scope.values.insert(marker.name);
      } else {
        scope.booleans.insert(marker.name);
      }
    }
  }
  for (const std::string& flag : helperFlags) {
    if (!known(flag)) scope.booleans.insert(flag);
  }
  return scope;
}

}  // namespace oskel::engine
