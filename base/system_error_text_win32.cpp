/*
 * Fetches the system's message as wide text, narrows it and trims its end, falling back to the
 * number when nothing is left.
 */
#include <windows.h>

#include "base/system_error_text.h"
#include "base/wide_text.h"

namespace oskel::base {

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  // The call allocates the text and stores its address through the buffer argument, hence the
  // cast.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = narrowText(std::wstring_view(text, length));
    // A loop, because the endings stack: ".\r\n" loses the line feed, the carriage return, then
    // the full stop.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
      message.pop_back();
  }
  if (text != nullptr) ::LocalFree(text);
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

}  // namespace oskel::base
