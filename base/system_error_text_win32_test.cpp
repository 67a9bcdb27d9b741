#include <gtest/gtest.h>
#include <windows.h>

#include "base/system_error_text.h"

namespace oskel::base {
namespace {

// The system's message, as one line without its closing full stop; a code
// the system has no message for is named by its number.
TEST(SystemErrorText, IsTheSystemsMessageForTheCode) {
  const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
  EXPECT_NE(text, SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SystemErrorText(0x2FFFFFFF), "system error " + std::to_string(0x2FFFFFFF));
}

}  // namespace
}  // namespace oskel::base
