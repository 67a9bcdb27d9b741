/*
 * Shows a message by starting the settings program from this executable's own folder and waiting
 * for it to end. Each step that fails gives kNone, so a caller cannot mistake a failure for a
 * pressed button.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/file_io.h"
#include "common/dialog/user_message.h"

extern char** environ;

namespace oskel::common {

int UserMessage::Show(const std::string& caption, const std::string& text, MessageKind kind) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return kNone;
  auto self = base::executablePath();
  if (!self) return kNone;
  std::string dialog = (std::filesystem::path(*self).parent_path() / "OskelSettings").string();
  if (::access(dialog.c_str(), X_OK) != 0) return kNone;

  std::vector<std::string> args = Arguments(caption, text, kind);
  args.insert(args.begin(), dialog);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn; the
  // list ends with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The dialog reads nothing and says nothing on our streams but its errors.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return kNone;
  (void)::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  (void)::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, dialog.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kNone;
  int status = 0;
  // A signal may interrupt the wait, which is then repeated.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return kNone;
  // A dialog ended by a signal has no exit code to read.
  if (!WIFEXITED(status)) return kNone;
  return AnswerOf(WEXITSTATUS(status), kind);
}

}  // namespace oskel::common
