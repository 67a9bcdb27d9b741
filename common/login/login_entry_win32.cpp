// Windows side of the login entry: the string value "Oskel" under the
// current user's Run key, and the task manager's switch for it, the binary
// value "Oskel" under Explorer\StartupApproved\Run, off when its first byte
// is odd.

#include <windows.h>

#include <stdexcept>
#include <vector>

#include "base/wide_text.h"
#include "common/login/login_entry.h"

namespace oskel::common::LoginEntry {
namespace {

constexpr const wchar_t* kValue = L"Oskel";

std::wstring key(const std::string& place, const char* below) {
  return base::wideText(place + "\\" + below).value_or(L"");
}

std::string backslashed(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

}  // namespace

std::string DefaultPlace() {
  return "Software\\Microsoft\\Windows\\CurrentVersion";
}

std::string Where(const std::string& place) {
  return "HKCU\\" + place + "\\Run\\Oskel";
}

Stored Read(const std::string& place) {
  Stored stored;
  DWORD type = 0;
  DWORD size = 0;
  std::wstring run = key(place, "Run");
  // The first call asks for the size alone, in bytes. The type filter makes a value that is not
  // REG_SZ fail here, which leaves Command empty, the same as no entry.
  if (::RegGetValueW(HKEY_CURRENT_USER, run.c_str(), kValue, RRF_RT_REG_SZ, &type, nullptr,
                     &size) == ERROR_SUCCESS &&
      size > 0) {
    // Bytes become characters, plus one spare null: 38 bytes give 19 + 1 = 20.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, run.c_str(), kValue, RRF_RT_REG_SZ, &type, text.data(),
                       &size) == ERROR_SUCCESS) {
      // Cuts the terminator and the spare, which would otherwise stay in Command as null
      // characters.
      text.resize(wcsnlen(text.c_str(), text.size()));
      stored.Command = base::narrowText(text);
    }
  }
  std::wstring approved = key(place, "Explorer\\StartupApproved\\Run");
  unsigned char bytes[64];
  DWORD got = sizeof bytes;
  LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, approved.c_str(), kValue, RRF_RT_REG_BINARY,
                              nullptr, bytes, &got);
  // A value longer than the 64 bytes gives ERROR_MORE_DATA with its full size in got, and is read
  // again into a buffer that fits.
  if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && got >= 1) {
    if (rc == ERROR_MORE_DATA) {
      std::vector<unsigned char> all(got);
      rc = ::RegGetValueW(HKEY_CURRENT_USER, approved.c_str(), kValue, RRF_RT_REG_BINARY, nullptr,
                          all.data(), &got);
      bytes[0] = all.empty() ? 0 : all[0];
    }
    // rc is tested again because the second read may have failed; then, as with a missing value,
    // the entry counts as not switched off. A first byte of 3 gives 3 & 1 = 1, off; 2 gives 0, on.
    stored.SwitchedOff = rc == ERROR_SUCCESS && got >= 1 && (bytes[0] & 1) != 0;
  }
  return stored;
}

// Writes only the Run value. The StartupApproved switch stays as it is, so an entry switched off
// there still reads as off afterwards.
void Write(const std::string& place, const std::string& executable, const std::string& command) {
  (void)executable;
  auto text = base::wideText(backslashed(command));
  if (!text) throw std::runtime_error("the login command is not text");
  HKEY run = nullptr;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, key(place, "Run").c_str(), 0, nullptr, 0,
                                 KEY_SET_VALUE, nullptr, &run, nullptr);
  if (rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot open the Run key (" + std::to_string(rc) + ")");
  // The size is in bytes and must count the terminating null.
  rc = ::RegSetValueExW(run, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                        static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(run);
  if (rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot write " + Where(place) + " (" + std::to_string(rc) + ")");
}

void Remove(const std::string& place) {
  // A missing key or value gives ERROR_FILE_NOT_FOUND, which counts as removed.
  LSTATUS rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key(place, "Run").c_str(), kValue);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    throw std::runtime_error("cannot remove " + Where(place) + " (" + std::to_string(rc) + ")");
}

}  // namespace oskel::common::LoginEntry
