// The task-detail collectors the engine program wires, against a real
// process of this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/test_child.h"
#include "engine/core/sources_api/windows_engine_sources.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// A child shell keeps a file open on descriptor 3, and a listing of the child's open files must
// contain that path.
TEST(WindowsEngineSourcesLinux, TaskDetailListersAnswerFromTheOpenFileInventory) {
  base::testing::ScratchFolder dir{"oskel-listers"};
  // Paths are compared as exact strings, so symbolic links in the scratch folder's path are
  // resolved first. The space in the name is why the shell command quotes it.
  const fs::path held = fs::canonical(dir.path()) / "held file.jsonl";
  std::ofstream(held) << "x";
  testing::TestChild child(dir.path(), "", "exec 3<\"" + held.string() + "\"; while :; do sleep 1; done");
  ASSERT_GT(child.pid(), 0);
  // Availability is tested first, because the path list is dereferenced straight after.
  auto holds = [&](const OpenFileInventory::Result& listed) {
    return !listed.isUnavailable() &&
           std::find(listed.paths->begin(), listed.paths->end(), held.string()) != listed.paths->end();
  };
  // The shell opens the file some time after it starts, so the listing is polled.
  ASSERT_TRUE(testing::waitFor([&] { return holds(OpenFileInventory::vnodePaths(child.pid())); }));

  auto service = WindowsEngineSources::taskDetails();
  auto* codex = dynamic_cast<standin::CodexTaskDetailCollector*>(service->collectors()[1].get());
  ASSERT_NE(codex, nullptr);
  EXPECT_TRUE(holds(codex->openFiles(child.pid())));
}

}  // namespace
}  // namespace oskel::engine
