#pragma once
// A picture child run inside a test: its loop is a fake UI queue that moves
// time on until the run quits, the program folder holds no packs (tests
// hand theirs over with "--pack-dir"), and the environment is empty.

#include <optional>
#include <string>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "common/dispatch/dispatcher_queue.h"
#include "island/pictures/picture_run.h"

namespace oskel::island::testing {

struct PictureChild {
  common::ManualDispatcherQueue queue;
  bool quit = false;
  base::testing::ScratchFolder program{"picture-child-program"};
  common::EnvironmentLookup environment = [](const char*) -> std::optional<std::string> {
    return std::nullopt;
  };
  PictureLoop loop;

  PictureChild() {
    loop.Queue = &queue;
    loop.Run = [this] {
      for (int i = 0; i < 10000 && !quit; ++i) queue.Advance(0.05);
      quit = false;
    };
    loop.Quit = [this] { quit = true; };
    loop.ProgramFolder = program.path();
    loop.Environment = &environment;
    loop.MutexWaitSeconds = 0.2;
  }
};

inline std::string ReadText(const std::string& path) {
  auto bytes = base::readFileLimited(path, 64 << 20);
  return bytes ? *bytes : std::string();
}

}  // namespace oskel::island::testing
