/*
 * Copies the converted path into malloc memory, so that callers can release it with free; one
 * extra unit holds the terminator.
 */
#include "engine/probe/file_probe.h"

#include <cstdlib>
#include <cstring>

#include "base/wide_text.h"

extern "C" char16_t* cpw_wide_path(const char* path) {
  if (path == nullptr) return nullptr;
  auto wide = oskel::base::widePath(path);
  if (!wide) return nullptr;
  auto* out = static_cast<char16_t*>(std::malloc((wide->size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  for (std::size_t i = 0; i < wide->size(); ++i) out[i] = static_cast<char16_t>((*wide)[i]);
  out[wide->size()] = u'\0';
  return out;
}
