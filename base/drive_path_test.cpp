/*
 * Runs one table of paths through the function, both those it changes and those it must return
 * untouched.
 */
#include "base/drive_path.h"

#include <gtest/gtest.h>

namespace oskel::base {
namespace {

TEST(DrivePath, SeparatorBeforeADriveIsDropped) {
  // In the \xc3\xa9 case an accented letter takes two bytes, so the byte after the slash is no
  // ASCII letter.
  const std::pair<const char*, const char*> cases[] = {
      {"/C:/work/x", "C:/work/x"},
      {"\\C:\\work", "C:\\work"},
      {"/z:/", "z:/"},
      {"/C:", "C:/"},
      // Not a drive: kept byte for byte.
      {"/C:x", "/C:x"},
      {"/1:/x", "/1:/x"},
      {"/\xc3\xa9:/x", "/\xc3\xa9:/x"},
      {"//server/share", "//server/share"},
      {"/home/u", "/home/u"},
      {"C:/work", "C:/work"},
      {"/C", "/C"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutSlashBeforeDrive(in), out) << in;
}

}  // namespace
}  // namespace oskel::base
