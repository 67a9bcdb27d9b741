/*
 * Points fontconfig and Pango at the fonts folder beside the running program and returns that
 * folder as UTF-8. The folder comes from the program's own path, and both variables are set once
 * its fonts.conf is found. Without that file the environment stays as it was and the result is
 * empty. The call has to come before those libraries read the variables.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "rig/gfx/fonts/font_setup.h"

namespace oskel::rig::gfx {

namespace {

std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A count equal to the buffer's size means the path was cut, so the buffer doubles (260, 520,
    // ...) and the call repeats.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string Utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Sets a variable in the C run time's environment (which fontconfig reads)
// and the process's (which GLib reads) unless it is set already.
void SetIfUnset(const wchar_t* name, const std::wstring& value) {
  if (GetEnvironmentVariableW(name, nullptr, 0) != 0) return;
  SetEnvironmentVariableW(name, value.c_str());
  _wputenv_s(name, value.c_str());
}

}  // namespace

std::string PrepareTextFonts() {
  std::wstring folder = ProgramFolder();
  if (folder.empty()) return {};
  std::wstring fonts = folder + L"\\fonts";
  std::wstring conf = fonts + L"\\fonts.conf";
  DWORD attributes = GetFileAttributesW(conf.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  SetIfUnset(L"FONTCONFIG_FILE", conf);
  SetIfUnset(L"PANGOCAIRO_BACKEND", L"fc");
  return Utf8(fonts);
}

}  // namespace oskel::rig::gfx
