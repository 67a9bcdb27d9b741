// The platform's answers on this machine, against what a Claude Code
// process on it writes: its machine id, pid namespace and start ticks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/access/current_process.h"
#include "engine/core/access/pid_domain.h"
#include "engine/core/access/process_table.h"

namespace oskel::engine {
namespace {

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(PlatformPidDomain, ThisMachineNamespaceAndStartTicks) {
  const std::string machineId = firstLine("/etc/machine-id");
  if (machineId.size() != 32) GTEST_SKIP() << "this machine has no usable machine id";
  const std::string domain =
      "linux:" + machineId + ":" + std::filesystem::read_symlink("/proc/self/ns/pid").string();
  const PidDomain& platform = PidDomain::platform();
  EXPECT_TRUE(platform.isLocal(domain));
  EXPECT_TRUE(platform.isLocal(std::nullopt));
  EXPECT_FALSE(platform.isLocal(std::string("win32")));

  const std::int32_t self = currentProcessID();
  std::istringstream stat(
      firstLine("/proc/self/stat").substr(firstLine("/proc/self/stat").rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && stat >> field; ++i) {
  }
  auto identity = WindowsProcessProbe::identity(self);
  ASSERT_TRUE(identity);
  EXPECT_EQ(platform.compareStart(field, domain, *identity), PidDomain::Start::matches) << field;
  EXPECT_EQ(platform.compareStart(std::to_string(std::stoull(field) + 100'000), domain, *identity),
            PidDomain::Start::differs);
}

}  // namespace
}  // namespace oskel::engine
