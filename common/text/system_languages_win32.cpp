/*
 * Reads environment variables and the user's display languages through the wide Win32 calls,
 * asking for the size first and fetching second. The language list does not use the lookup it is
 * given.
 */
#include <windows.h>

#include <cstdlib>

#include "base/wide_text.h"
#include "common/text/system_languages.h"

namespace oskel::common {

std::optional<std::string> ProcessEnvironment(const char* name) {
  auto wide = base::wideText(name);
  if (!wide) return std::nullopt;
  DWORD size = ::GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wide->c_str(), value.data(), size);
  // The first size counts the terminator, this one does not: "abc" gives 4, then 3. A result of
  // size or more means the value grew between the calls.
  if (got >= size) return std::nullopt;
  value.resize(got);
  return base::narrowText(value);
}

// The user's display languages in the order of the language settings.
std::vector<std::string> SystemPreferredLanguages(const EnvironmentLookup&) {
  std::vector<std::string> languages;
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return languages;
  std::wstring list(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list.data(), &size))
    return languages;
  // Each name ends in a null and the list in one more: "zh-CN", null, "en-US", null, null gives
  // two entries and stops at index 12.
  for (std::size_t at = 0; at < list.size() && list[at] != L'\0';) {
    std::size_t end = list.find(L'\0', at);
    if (end == std::wstring::npos) end = list.size();
    languages.push_back(base::narrowText(std::wstring_view(list).substr(at, end - at)));
    at = end + 1;
  }
  return languages;
}

}  // namespace oskel::common
