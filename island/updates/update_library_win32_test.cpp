#include <gtest/gtest.h>

#include "island/updates/update_library.h"

namespace oskel::island {
namespace {

// The test programs ship without the update library: loading it fails with
// the system's reason, and nothing is searched for outside the program's
// and the system's folders.
TEST(UpdateLibraryWindows, AMissingLibraryIsAnError) {
  auto library = UpdateLibrary::Load();
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().message.rfind("WinSparkle.dll could not be loaded: ", 0), 0u)
      << library.error().message;
}

}  // namespace
}  // namespace oskel::island
