/*
 * Starts a windowed helper program as a child and checks where its two lines arrive: first with a
 * file for each stream, then with no standard output but a console owned by the parent. The second
 * test swaps the console of the whole test process, so it reads the screen, frees the console and
 * puts the old standard handles back before it checks the child's results.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "base/wide_text.h"
#include "common/install/console_out.h"

namespace oskel::common {
namespace {

std::string Program() {
  return std::string(OSKEL_TEST_PROGRAM_DIR) + "/" +
         base::testing::programFileName("console_out_gui_win32_test_program");
}

std::string Read(const std::string& path) {
  // Binary mode keeps the "\r\n" that the tests compare; a file that cannot be opened reads as
  // empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The subsystem field of the program's PE header.
int Subsystem(const std::string& path) {
  std::string bytes = Read(path);
  if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return -1;
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  // The offset is signed and comes from the file, so a negative one is refused before it is added
  // to unsigned sizes; -1 equals no subsystem value.
  if (dos.e_lfanew < 0 || bytes.size() < dos.e_lfanew + sizeof(IMAGE_NT_HEADERS64)) return -1;
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  return nt.OptionalHeader.Subsystem;
}

TEST(ConsoleOut, AWindowedProgramKeepsTheFilesItWasStartedWith) {
  // A child built for the console subsystem would get a console without attaching, and the test
  // would then prove nothing about windowed programs.
  ASSERT_EQ(Subsystem(Program()), IMAGE_SUBSYSTEM_WINDOWS_GUI);
  base::testing::ScratchFolder folder;
  base::testing::ChildProcess::Options options;
  options.program = Program();
  options.outputFile = folder / "out.txt";
  options.errorFile = folder / "err.txt";
  base::testing::ChildProcess child(options);
  ASSERT_NE(child.pid(), 0) << child.startFailure();
  ASSERT_EQ(child.waitForExit(60), 0);
  EXPECT_EQ(Read(options.outputFile), "to standard output (as started)\r\n");
  EXPECT_EQ(Read(options.errorFile), "to standard error\r\n");
}

// The console's screen, a line per row without its trailing blanks.
std::string Screen() {
  // CONOUT$ opens the console's active screen even when the standard handles lead elsewhere.
  HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return {};
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::string screen;
  if (::GetConsoleScreenBufferInfo(console, &info)) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
      DWORD read = 0;
      ::ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()),
                                    COORD{0, y}, &read);
      // A failed read leaves the count at 0, so that row counts as blank.
      std::wstring line = row.substr(0, read);
      // For a row of blanks the search gives npos, and npos + 1 wraps to 0, which erases the whole
      // line.
      line.erase(line.find_last_not_of(L' ') + 1);
      if (!line.empty()) screen += base::narrowText(line) + "\n";
    }
  }
  ::CloseHandle(console);
  return screen;
}

TEST(ConsoleOut, AWindowedProgramWithoutStandardOutputWritesToItsParentsConsole) {
  // A console of the test's own, for the child to find; the test's output
  // stays where it goes.
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  ::FreeConsole();
  // Allocating a console also replaces the process's standard handles, hence the two copies taken
  // above.
  ASSERT_TRUE(::AllocConsole());
  base::testing::ScratchFolder folder;
  std::string errorPath = folder / "err.txt";
  auto program = base::wideText(Program());
  auto errorFile = base::wideText(errorPath);
  ASSERT_TRUE(program && errorFile);
  // The child gets the error file only if the handle is inheritable and CreateProcessW is told to
  // inherit.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE errorHandle = ::CreateFileW(errorFile->c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                     CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(errorHandle, INVALID_HANDLE_VALUE);
  // The quotes keep a path with spaces in one piece; CreateProcessW needs a writable buffer here.
  std::wstring commandLine = L"\"" + *program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // No standard output or input, as a shortcut starts it; standard error
  // goes to a file, and must stay there.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = errorHandle;
  PROCESS_INFORMATION process{};
  BOOL started = ::CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
  // Starts as a failure; a child still running after the 60 seconds reports STILL_ACTIVE (259),
  // which fails the check for 0 too.
  DWORD code = 1;
  if (started) {
    ::WaitForSingleObject(process.hProcess, 60000);
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(errorHandle);
  // Read after the child has ended and before the console is freed, since the screen goes with it.
  std::string screen = Screen();
  ::FreeConsole();
  ::SetStdHandle(STD_OUTPUT_HANDLE, output);
  ::SetStdHandle(STD_ERROR_HANDLE, error);
  ASSERT_TRUE(started) << ::GetLastError();
  EXPECT_EQ(code, 0u);
  // The whole screen is compared, so a standard error line that strayed to the console would fail
  // here.
  EXPECT_EQ(screen, "to standard output (attached)\n");
  EXPECT_EQ(Read(errorPath), "to standard error\r\n");
}

}  // namespace
}  // namespace oskel::common
