#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/dialog/user_message.h"
#include "settings/gtk/app.h"
#include "settings/gtk/message_dialog.h"
#include "settings/logic/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The island's questions: one dialog, answered by the exit code. It ends
  // at once: the toolkit's caches live as long as the process, and nothing
  // at exit may change the answer.
  if (!args.empty() && args[0] == oskel::common::UserMessage::kSwitch) {
    int answer = oskel::settings::gtk::MessageDialog::Run(args);
    std::fflush(nullptr);
    std::_Exit(answer);
  }
  oskel::settings::Program::SetWindowRun(&oskel::settings::gtk::App::Run);
  oskel::settings::Program::SetTell(&oskel::settings::gtk::MessageDialog::Show);
  return oskel::settings::Program::Main(args);
}
