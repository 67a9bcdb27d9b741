#pragma once
// Reading a window's properties from an X server, with bounds a hostile
// property cannot pass. Shared by this folder's and island/platform's X11
// files; included only by `*_linux.cpp` files.

#include <optional>
#include <string>
#include <vector>

// After our own headers: Xlib defines macros (None, Bool, Above) that would
// rename words in them.
#include <X11/Xlib.h>

namespace oskel::island {

// A property as 32-bit items (Xlib hands them out as longs), at most 64 Ki of
// them; empty when absent or of another type or format.
std::vector<unsigned long> XCardinals(Display* dpy, Window w, Atom property, Atom type);
// An 8-bit property of any type, at most 64 KiB.
std::optional<std::string> XText(Display* dpy, Window w, Atom property);

}  // namespace oskel::island
