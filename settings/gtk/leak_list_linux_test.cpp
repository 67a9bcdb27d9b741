// GTK's font stack keeps caches for the life of the process: the leak
// checker reads what it should let be from the list beside these tests
// (the same list the program tests hand to OskelSettings).

#include <fstream>
#include <sstream>
#include <string>

extern "C" const char* __lsan_default_suppressions() {
  static const std::string text = [] {
    std::ifstream in(std::string(OSKEL_TESTDATA_DIR) + "/gtk_leaks.supp");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return text.c_str();
}
