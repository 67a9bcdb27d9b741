#pragma once
// The system's own words for an error code of a failed system call: the C
// library's text for an errno value on Linux, the system's message for a
// Win32 error code on Windows. Platforms implement this header in
// system_error_text_linux.cpp and system_error_text_win32.cpp.

#include <string>

namespace oskel::base {

// One line without a final full stop; "system error <code>" when the
// system has no text for the code.
std::string SystemErrorText(int code);

}  // namespace oskel::base
