// Windows has no zone database the date library can read: the program
// carries one in the "tzdata" folder beside it (zone files and the map from
// Windows zone names to zone identifiers). The library opens its files
// through narrow paths, which the C run time reads in the ANSI code page, so
// a folder whose name that code page cannot spell is given by its short
// (8.3) name.
#include <date/tz.h>
#include <windows.h>

#include <string>

namespace oskel::engine {
namespace {

std::wstring programFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 6; ++tries) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      const auto slash = buffer.find_last_of(L"\\/");
      return slash == std::wstring::npos ? std::wstring{} : buffer.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

// The path in the ANSI code page, or nothing when a character has no exact
// spelling there.
bool ansiPath(const std::wstring& wide, std::string& out) {
  if (wide.empty()) return false;
  BOOL lossy = FALSE;
  const int size =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (size <= 0 || lossy) return false;
  out.assign(static_cast<std::size_t>(size), '\0');
  return ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                               static_cast<int>(wide.size()), out.data(), size, nullptr,
                               &lossy) == size &&
         !lossy;
}

}  // namespace

void prepareZoneDatabase() {
  const std::wstring folder = programFolder();
  if (folder.empty()) return;
  const std::wstring zones = folder + L"\\tzdata";
  std::string narrow;
  if (!ansiPath(zones, narrow)) {
    std::wstring shortName(MAX_PATH, L'\0');
    const DWORD n =
        ::GetShortPathNameW(zones.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
    if (n == 0 || n >= shortName.size()) return;
    shortName.resize(n);
    if (!ansiPath(shortName, narrow)) return;
  }
  date::set_install(narrow);
}

}  // namespace oskel::engine
