#include <windows.h>

#include "base/utf8.h"
#include "base/wide_text.h"
#include "engine/core/access/current_process.h"

// Declared by newer SDKs only; kernel32 has it from Windows 10 1607 on.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

namespace oskel::engine {

std::int32_t currentProcessID() { return static_cast<std::int32_t>(::GetCurrentProcessId()); }

void setCurrentThreadName(const std::string& name) {
  // Windows keeps the whole name; the 15-byte cut keeps both systems alike.
  if (auto wide = base::wideText(base::sanitizeUtf8(name.substr(0, 15)))) {
    ::SetThreadDescription(::GetCurrentThread(), wide->c_str());
  }
}

}  // namespace oskel::engine
