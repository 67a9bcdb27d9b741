#include <windows.h>

#include "base/test_platform.h"
#include "base/wide_text.h"

namespace oskel::base::testing {

bool createSymbolicLink(const std::string& target, const std::string& link, bool toFolder) {
  auto wideTarget = widePath(target);
  auto wideLink = widePath(link);
  if (!wideTarget || !wideLink) return false;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (toFolder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return ::CreateSymbolicLinkW(wideLink->c_str(), wideTarget->c_str(), flags) != 0;
}

bool runningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int currentTestProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string programFileName(const std::string& name) { return name + ".exe"; }

}  // namespace oskel::base::testing
