#pragma once
// Builds a list's element straight from what a function returns, where
// `emplace_back` places it: `list.emplace_back(BuiltInPlace{[&] { return
// Row{...}; }})`. The row is neither made aside and moved in nor made empty
// and then assigned over, so each of its texts is copied once, into its
// place; that matters when a list of tens of thousands of rows is built.

#include <type_traits>

namespace oskel::base {

template <class Make>
struct BuiltInPlace {
  Make make;
  // The returned value initialises the element itself.
  operator std::invoke_result_t<Make&>() { return make(); }
};
template <class Make>
BuiltInPlace(Make) -> BuiltInPlace<Make>;

}  // namespace oskel::base
