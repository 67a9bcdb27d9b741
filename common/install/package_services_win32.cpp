// Windows side of the package services: links open through the shell.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "base/wide_text.h"
#include "common/install/package_services.h"

namespace oskel::common {

bool ShellLauncher::LaunchUri(std::string_view link) {
  WindowsUri uri = WindowsUri::Create(link);
  auto wide = base::wideText(uri.RawText);
  if (!wide) throw WinRtException("Uri.CreateUri", ResultCodes::kInvalidArgument);
  // The link is the file to open, never a command line: no shell reads it.
  auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace oskel::common
