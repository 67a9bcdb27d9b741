// An island stand-in for the job's test: it starts a child in an engine job,
// prints the child's process id and waits until its input ends (or it is
// ended from outside).
//   engine_job_peer job <program>   start <program> sleep in a job
//   engine_job_peer sleep           sleep for ten minutes
//   engine_job_peer echo            read a line, print "got <line>", the
//                                   variable OSKEL_TEST_SET and the working
//                                   folder, "oops" on errors, exit 3

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/kernel/peer_role_test_support.h"
#include "common/supervision/engine_process.h"

using namespace oskel::common;

int main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "sleep") {
    ::Sleep(600000);
    return 0;
  }
  if (role == "echo") {
    std::string line;
    std::getline(std::cin, line);
    const char* set = std::getenv("OSKEL_TEST_SET");
    const char* removed = std::getenv("OSKEL_TEST_REMOVED");
    wchar_t folder[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, folder);
    std::cout << "got " << line << "\n"
              << (set ? set : "none") << "/" << (removed ? removed : "none") << "\n"
              << std::filesystem::path(folder).filename().string() << std::endl;
    std::cerr << "oops" << std::endl;
    return 3;
  }
  if (role == "job" && argc == 3) {
    auto job = EngineJob::Create();
    if (!job.ok()) return 1;
    auto child = EngineProcess::Start(argv[2], {"sleep"}, {}, std::nullopt, job->get());
    if (!child.ok()) {
      std::cout << "failed " << child.error().Step << " " << child.error().Code << std::endl;
      return 1;
    }
    std::cout << (*child)->Pid() << std::endl;
    testing::awaitEndOfInput();
    return 0;
  }
  return 2;
}
