// An island stand-in for the job's test: it starts a child in an engine job,
// prints the child's process id and waits until its input ends (or it is
// ended from outside).
//   engine_job_peer job <program>   start <program> sleep in a job
//   engine_job_peer picture <program>
//                                   in a job of its own that ends what is in
//                                   it when the job's last handle goes (as a
//                                   launcher's may), start <program> sleep
//                                   plainly (so in that job) and as a
//                                   picture child, and print both ids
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
  if (role == "picture" && argc == 3) {
    HANDLE jail = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!jail ||
        !::SetInformationJobObject(jail, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) ||
        !::AssignProcessToJobObject(jail, ::GetCurrentProcess())) {
      std::cout << "failed job " << ::GetLastError() << std::endl;
      return 1;
    }
    auto plain = EngineProcess::Start(argv[2], {"sleep"}, {}, std::nullopt, nullptr);
    if (!plain.ok()) return 1;
    auto child = EngineProcess::StartPictureChild(argv[2], {"sleep"}, ".");
    std::cout << (*plain)->Pid() << " " << child->Pid() << std::endl;
    testing::awaitEndOfInput();
    return 0;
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
