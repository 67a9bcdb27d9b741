#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/kernel/peer_process_win32_test_support.h"
#include "common/supervision/engine_process.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;

std::string peerProgram() {
  return std::string(OSKEL_TEST_PROGRAM_DIR) + "/" +
         base::testing::programFileName("engine_job_peer_win32_test_program");
}

std::string readAll(EngineProcess& process, bool errors) {
  std::string text;
  char buffer[256];
  for (;;) {
    StreamRead r = errors ? process.ReadErrors(buffer, sizeof buffer)
                          : process.ReadOutput(buffer, sizeof buffer);
    if (r.End) return text;
    // The peer writes in text mode: its line ends are "\r\n".
    for (std::size_t i = 0; i < r.Bytes; ++i)
      if (buffer[i] != '\r') text += buffer[i];
  }
}

bool processEnds(std::int32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;  // gone already
  bool ended = ::WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

TEST(EngineProcessWindows, StreamsEnvironmentFolderAndExitCode) {
  base::testing::ScratchFolder scratch;
  ::SetEnvironmentVariableW(L"OSKEL_TEST_REMOVED", L"dropped");
  auto started = EngineProcess::Start(
      peerProgram(), {"echo"}, {{"oskel_test_removed", std::nullopt}, {"OSKEL_TEST_SET", "set"}},
      scratch.path(), nullptr);
  ::SetEnvironmentVariableW(L"OSKEL_TEST_REMOVED", nullptr);
  ASSERT_TRUE(started.ok()) << started.error().Step << " " << started.error().Code;
  auto& engine = **started;
  EXPECT_GT(engine.Pid(), 0);
  EXPECT_TRUE(engine.SendStop());
  EXPECT_FALSE(engine.SendStop());  // the input is closed now
  std::string folder = std::filesystem::path(scratch.path()).filename().string();
  EXPECT_EQ(readAll(engine, false), "got stop\nset/none\n" + folder + "\n");
  EXPECT_EQ(readAll(engine, true), "oops\n");
  ASSERT_TRUE(engine.WaitForExit(60s));
  EXPECT_EQ(engine.ExitCode(), 3u);
}

TEST(EngineProcessWindows, DisposeEndsABlockedReadAndClosingTheJobEndsTheProcess) {
  auto job = EngineJob::Create();
  ASSERT_TRUE(job.ok());
  auto started = EngineProcess::Start(peerProgram(), {"sleep"}, {}, std::nullopt, job->get());
  ASSERT_TRUE(started.ok()) << started.error().Step << " " << started.error().Code;
  std::int32_t pid = (*started)->Pid();
  EXPECT_EQ((*started)->ExitCode(), std::nullopt);
  EXPECT_TRUE((*started)->LowerPriority());
  std::thread reader([&] {
    char buffer[16];
    EXPECT_TRUE((*started)->ReadOutput(buffer, sizeof buffer).End);
  });
  (*started)->Dispose();
  reader.join();
  EXPECT_TRUE((*started)->WaitForExit(0ms));  // released: nothing to wait for
  (*job)->Close();
  EXPECT_TRUE(processEnds(pid));
  // A closed job takes no more processes.
  EXPECT_FALSE(EngineProcess::Start(peerProgram(), {"sleep"}, {}, std::nullopt, job->get()).ok());
}

TEST(EngineProcessWindows, TheEngineEndsWhenTheIslandIsKilled) {
  testing::PeerProcess island({"job", peerProgram()}, "engine_job_peer_win32_test_program");
  ASSERT_TRUE(island.started());
  std::string line = island.ReadLine();
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.find("failed"), std::string::npos) << line;
  std::int32_t engine = std::stoi(line);
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(engine));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(::WaitForSingleObject(process, 0), WAIT_TIMEOUT);
  island.Kill();  // TerminateProcess: no code of the island runs
  EXPECT_EQ(::WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  ::CloseHandle(process);
}

// A picture child is held by nothing of the program that started it: not
// even by a job that program runs in and that ends its processes with it.
TEST(EngineProcessWindows, APictureChildOutlivesItsOwnersJob) {
  testing::PeerProcess owner({"picture", peerProgram()}, "engine_job_peer_win32_test_program");
  ASSERT_TRUE(owner.started());
  std::string line = owner.ReadLine();
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.find("failed"), std::string::npos) << line;
  std::size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << line;
  auto open = [](const std::string& pid) {
    return ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                         static_cast<DWORD>(std::stoi(pid)));
  };
  HANDLE plain = open(line.substr(0, space)), child = open(line.substr(space + 1));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(child, nullptr);
  owner.Kill();  // its job's last handle goes with it
  // The job ends what it holds all at once: the plain child is gone, the
  // picture child runs on.
  EXPECT_EQ(::WaitForSingleObject(plain, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(child, 0), WAIT_TIMEOUT);
  ::TerminateProcess(child, 0);
  ::CloseHandle(plain);
  ::CloseHandle(child);
}

TEST(EngineProcessWindows, StartFailuresComeBackAsErrorsAndABoundEndsAReleasedProcess) {
  base::testing::ScratchFolder scratch;
  auto missing = EngineProcess::Start(scratch / "missing.exe", {}, {}, std::nullopt, nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Step, "CreateProcessW");
  EXPECT_EQ(missing.error().Code, ERROR_FILE_NOT_FOUND);

  auto started = EngineProcess::Start(peerProgram(), {"sleep"}, {}, std::nullopt, nullptr);
  ASSERT_TRUE(started.ok());
  std::int32_t pid = (*started)->Pid();
  (*started)->Dispose();
  (*started)->EndAfter(10min);
  (*started)->EndAfter(0ms);  // a later call moves the bound
  EXPECT_TRUE(processEnds(pid));
}

}  // namespace
}  // namespace oskel::common
