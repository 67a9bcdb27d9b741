#include "common/install/startup_guard.h"

namespace oskel::common {

bool StartupGuard::IsFullPath(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  // Rooted at "/": the form Wine gives a Unix path, which test runs under
  // Wine pass.
  if (text.front() == '/') return true;
  // A drive and its root ("C:\", "C:/") or a UNC path ("\\server\share"),
  // with none of the characters Windows refuses in a path.
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  bool drive = text.size() >= 3 &&
               ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
               text[1] == ':' && slash(text[2]);
  bool unc = text.size() >= 3 && slash(text[0]) && slash(text[1]) && !slash(text[2]);
  if (!drive && !unc) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' ||
        (c == ':' && !(drive && i == 1)))
      return false;
  }
  return true;
}

}  // namespace oskel::common
