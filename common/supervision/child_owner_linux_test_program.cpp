// child_owner: starts two children the way the windowed programs do and then
// dies the hardest way, so that a test can see which child goes with it.
// A test program, not installed.
//
//   child_owner <folder> <picture program> [arguments...]
//
// The tied child, a long sleep, is started as the island starts its engine;
// the picture child as the island and the settings program start one
// ("--previews", "--boards"), in `folder`. It prints "tied <pid>" and
// "picture <pid>", one a line, then sends SIGKILL to its own process group:
// it is ended without a word, and with it everything of that group.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/supervision/engine_process.h"

int main(int argc, char** argv) {
  using oskel::common::EngineProcess;
  if (argc < 3) return 2;
  // A group of its own, so that its end reaches no further than it should.
  ::setpgid(0, 0);
  auto tied = EngineProcess::Start("/bin/sleep", {"1000"}, {}, std::nullopt, nullptr);
  if (!tied.ok()) return 3;
  std::vector<std::string> arguments(argv + 3, argv + argc);
  auto picture = EngineProcess::StartPictureChild(argv[2], arguments, argv[1]);
  std::printf("tied %d\npicture %d\n", (*tied)->Pid(), picture->Pid());
  std::fflush(stdout);
  ::kill(0, SIGKILL);
  return 4;
}
