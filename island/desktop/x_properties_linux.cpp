/*
 * Fetches window properties in one bounded request each, copies them into standard containers and
 * frees Xlib's buffer.
 */
#include "island/desktop/x_properties_linux.h"

namespace oskel::island {

std::vector<unsigned long> XCardinals(Display* dpy, Window w, Atom property, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // At most 64 Ki items: a hostile property cannot make us read without end.
  if (XGetWindowProperty(dpy, w, property, 0, 65536, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32 && (type == AnyPropertyType || actual == type)) {
      // Format 32 arrives as an array of longs, 8 bytes each on 64-bit Linux, so the buffer must
      // not be walked as 32-bit integers.
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

std::optional<std::string> XText(Display* dpy, Window w, Atom property) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(dpy, w, property, 0, 16384, False, AnyPropertyType, &actual, &format,
                         &count, &after, &data) == Success &&
      data) {
    // The explicit count keeps zero bytes inside the text. Another format leaves the result unset.
    if (format == 8) out = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

}  // namespace oskel::island
