/*
 * Runs LoginItem against the real registry of the current user, but below a key of its own. Each
 * test makes a TestPlace, passes its key to LoginItem as the place of login entries, and then
 * works from both sides: values put straight into the registry are read through LoginItem, and
 * what LoginItem writes is checked with RunValue. The key is deleted when the TestPlace goes out
 * of scope, also after a failed check.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "base/crypto.h"
#include "base/wide_text.h"
#include "common/login/login_entry.h"
#include "common/login/login_item.h"

namespace oskel::common {
namespace {
using Status = LoginItem::Status;

// A key of its own under HKEY_CURRENT_USER stands for
// "Software\Microsoft\Windows\CurrentVersion", removed afterwards.
struct TestPlace {
  // A random part keeps runs at the same time from sharing a key.
  std::string key = "Software\\OskelTests\\" + base::randomUuidString();
  ~TestPlace() { ::RegDeleteTreeW(HKEY_CURRENT_USER, base::wideText(key)->c_str()); }
  // Reads past LoginEntry, so that a mistake in Write cannot be hidden by the same one in Read.
  // None also stands for a value that is not REG_SZ.
  std::optional<std::wstring> RunValue() const {
    wchar_t text[1024];
    DWORD size = sizeof text;
    if (::RegGetValueW(HKEY_CURRENT_USER, base::wideText(key + "\\Run")->c_str(), L"Oskel",
                       RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(text);
  }
  // The size is in bytes, and for REG_SZ data it must include the terminating null. ASSERT_EQ
  // leaves only this method on failure, not the calling test.
  void Put(const char* below, DWORD type, const void* data, DWORD size) const {
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, base::wideText(key + "\\" + below)->c_str(), 0,
                                nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(k, L"Oskel", 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(k);
  }
};

TEST(LoginEntryWindows, OnWritesTheRunValueAndStatusReadsItBack) {
  TestPlace place;
  std::vector<std::string> lines;
  const std::string exe = "C:\\Program Files\\Oskel\\Oskel.exe";
  LoginItem item(
      {"C:/Users/u/AppData/Local/Oskel", false}, exe, InstallKind::Direct, "1.2.3",
      [&](const std::string& l) { lines.push_back(l); }, place.key);
  EXPECT_EQ(item.Where(), "HKCU\\" + place.key + "\\Run\\Oskel");
  EXPECT_EQ(item.Read(), Status::Off);
  item.Set(true);
  EXPECT_EQ(item.Read(), Status::On);
  EXPECT_EQ(lines.back(), "login item on at " + item.Where() + ": now On");
  EXPECT_EQ(place.RunValue(), L"\"C:\\Program Files\\Oskel\\Oskel.exe\" --login");

  // The task manager's switch: off while the first byte is odd.
  const unsigned char off[12] = {3};
  const unsigned char on[12] = {2};
  place.Put("Explorer\\StartupApproved\\Run", REG_BINARY, off, sizeof off);
  EXPECT_EQ(item.Read(), Status::OffInTaskManager);
  place.Put("Explorer\\StartupApproved\\Run", REG_BINARY, on, sizeof on);
  EXPECT_EQ(item.Read(), Status::On);
  const DWORD notBinary = 3;
  // A switch value of another type fails the binary filter in LoginEntry::Read and counts as no
  // switch.
  place.Put("Explorer\\StartupApproved\\Run", REG_DWORD, &notBinary, sizeof notBinary);
  EXPECT_EQ(item.Read(), Status::On);

  // Set(false) deletes the Run value and leaves the switch value, which has no effect without a
  // command.
  item.Set(false);
  EXPECT_EQ(item.Read(), Status::Off);
  EXPECT_EQ(place.RunValue(), std::nullopt);
  EXPECT_EQ(item.Remove(), "login item: no value (" + item.Where() + ")");
}

TEST(LoginEntryWindows, AnotherCopysValueIsKeptAndAValueOfAnotherTypeIsNone) {
  TestPlace place;
  LoginItem item({"C:/state", false}, "C:/Apps/Oskel/Oskel.exe", InstallKind::Direct, "1.2.3",
                 nullptr, place.key);
  const DWORD number = 1;
  // A number under the entry's name is no command, so the status is Off, not OnForAnotherCopy.
  place.Put("Run", REG_DWORD, &number, sizeof number);
  EXPECT_EQ(item.Read(), Status::Off);
  std::wstring other = L"\"D:\\Elsewhere\\Oskel.exe\" --login";
  place.Put("Run", REG_SZ, other.c_str(), static_cast<DWORD>((other.size() + 1) * 2));
  EXPECT_EQ(item.Read(), Status::OnForAnotherCopy);
  EXPECT_EQ(item.Remove(),
            "login item: " + item.Where() + " is another copy's (D:\\Elsewhere\\Oskel.exe); kept");
  EXPECT_EQ(place.RunValue(), other);
  // The same program in another letter case and with "/" is this copy.
  std::wstring same = L"\"c:\\apps\\oskel\\OSKEL.EXE\" --login";
  place.Put("Run", REG_SZ, same.c_str(), static_cast<DWORD>((same.size() + 1) * 2));
  EXPECT_EQ(item.Read(), Status::On);
  EXPECT_EQ(item.Remove(), "login item: " + item.Where() + " removed");
  EXPECT_EQ(place.RunValue(), std::nullopt);
}

}  // namespace
}  // namespace oskel::common
