// A launch that cannot open the instance mutex for another reason than a
// refusal says what failed in the system's own words, once.
#include <gtest/gtest.h>
#include <windows.h>

#include <system_error>

#include "base/scratch_folder.h"
#include "base/system_error_text.h"
#include "island/shell/single_instance.h"

namespace oskel::island {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// An event that holds the instance's name: the system then answers the
// mutex with ERROR_INVALID_HANDLE, a Win32 code that is also a C library
// error number (ENXIO) with another meaning.
TEST(SingleInstance, AMutexNameTakenByAnotherObjectSaysTheSystemsTextOnce) {
  base::testing::ScratchFolder root;
  auto event = common::NamedEvent::Create(common::StateRoot::InstanceName(root.path(), "instance"),
                                          common::EventReset::Manual, false);
  ASSERT_TRUE(event.ok()) << event.error().message;
  try {
    SingleInstance instance({root.path(), true});
    ADD_FAILURE() << "the mutex opened";
  } catch (const SingleInstance::Refused& e) {
    EXPECT_FALSE(e.AccessDenied);
    const std::string said = e.what();
    const std::string text = base::SystemErrorText(ERROR_INVALID_HANDLE);
    EXPECT_EQ(count(said, text), 1u) << said;
    EXPECT_EQ(said.find(std::generic_category().message(ERROR_INVALID_HANDLE)), std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace oskel::island
