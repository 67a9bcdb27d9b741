#include <string>
#include <vector>

#include "settings/gtk/app.h"
#include "settings/logic/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  oskel::settings::Program::SetWindowRun(&oskel::settings::gtk::App::Run);
  return oskel::settings::Program::Main(args);
}
