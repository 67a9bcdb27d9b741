/*
 * Converts text and paths between the engine's UTF-8 with "/" and the system's wide strings with
 * "\". widePath builds on wideText and refuses bad input, whereas enginePath ends in narrowText
 * and repairs it.
 */
#include "base/wide_text.h"

#include <algorithm>

#include "base/drive_path.h"
#include "base/utf8.h"

namespace oskel::base {

std::optional<std::wstring> wideText(std::string_view utf8) {
  // The system's calls stop at the first NUL, so an embedded one would silently name a shorter
  // path.
  if (!isValidUtf8(utf8) || utf8.find('\0') != std::string_view::npos) return std::nullopt;
  std::u16string units = utf8ToUtf16(utf8);
  std::wstring out(units.size(), L'\0');
  std::transform(units.begin(), units.end(), out.begin(),
                 [](char16_t c) { return static_cast<wchar_t>(c); });
  return out;
}

std::string narrowText(std::wstring_view wide) {
  std::u16string units(wide.size(), u'\0');
  std::transform(wide.begin(), wide.end(), units.begin(),
                 [](wchar_t c) { return static_cast<char16_t>(c); });
  return utf16ToUtf8(units);
}

std::optional<std::wstring> widePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  auto wide = wideText(withoutSlashBeforeDrive(path));
  if (!wide) return std::nullopt;
  // Must be done for long paths, since Windows does not convert "/" behind the long-path prefix.
  std::replace(wide->begin(), wide->end(), L'/', L'\\');
  // The length test comes first, so indexes 1 and 2 exist; share paths get no prefix.
  if (wide->size() >= 260 && (*wide)[1] == L':' && (*wide)[2] == L'\\') wide->insert(0, L"\\\\?\\");
  return wide;
}

std::string enginePath(std::wstring_view systemPath) {
  std::wstring path(systemPath);
  // The UNC form is tested first because it also begins with the shorter prefix.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\??\\", 0) == 0) {
    path.erase(0, 4);
  }
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return narrowText(path);
}

}  // namespace oskel::base
