#include <string.h>

#include "base/system_error_text.h"

namespace oskel::base {

std::string SystemErrorText(int code) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, and it returns the text it chose.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  if (text == nullptr || *text == '\0') return "system error " + std::to_string(code);
  return text;
}

}  // namespace oskel::base
