#include <windows.h>

#include "base/under_wine.h"

namespace oskel::base {

bool runningUnderWine() {
  // Asked once: the answer cannot change while the process runs.
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace oskel::base
