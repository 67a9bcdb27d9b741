#pragma once
// Text at the Windows boundary: the system's calls take UTF-16 (wchar_t is
// 16 bits there) and its paths use backslashes. Only *_win32.cpp files use
// these; they hold no OS header themselves.

#include <optional>
#include <string>
#include <string_view>

namespace oskel::base {

// Strict: none when `utf8` is not well-formed UTF-8 or holds a NUL.
std::optional<std::wstring> wideText(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrowText(std::wstring_view wide);

// A path for the system's wide calls: UTF-8 checked strictly, "/" turned into
// "\", a leading separator before a drive ("/C:/x") dropped, and the
// long-path prefix put before a drive path of 260 characters or more. None
// for an empty or ill-formed path.
std::optional<std::wstring> widePath(std::string_view path);

// The system's answer turned back into the engine's form: the long-path or
// device prefix removed ("\\?\C:\x" → "C:/x", "\\?\UNC\s\x" → "//s/x") and
// "\" turned into "/".
std::string enginePath(std::wstring_view systemPath);

}  // namespace oskel::base
