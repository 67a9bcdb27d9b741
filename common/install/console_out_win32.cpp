#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "common/install/console_out.h"

namespace oskel::common::ConsoleOut {
namespace {

bool Valid(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Points `stream` (descriptor `fd`) at the console and makes it the
// process's standard handle `which`, so that children started later
// inherit it too.
void Reopen(std::FILE* stream, int fd, DWORD which) {
  // A stream that had no handle at start-up can be left without a
  // descriptor, and Wine's run time then refuses to reopen it: give it its
  // descriptor back, on the console, first.
  if (::_fileno(stream) < 0) {
    int console = ::_open("CONOUT$", _O_WRONLY | _O_TEXT);
    if (console < 0) return;
    int moved = ::_dup2(console, fd);
    ::_close(console);
    if (moved != 0) return;
#ifndef _UCRT
    stream->_file = fd;
#endif
  }
  if (!std::freopen("CONOUT$", "w", stream)) return;
  HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (Valid(console)) ::SetStdHandle(which, console);
}

}  // namespace

bool Attach() {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (Valid(output)) return false;
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  // Refused with ERROR_ACCESS_DENIED: the process has a console already
  // (Wine hands a windowed child its parent's), only no handles to it.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED)
    return false;
  Reopen(stdout, 1, STD_OUTPUT_HANDLE);
  // Standard error may go to a file while standard output had nowhere to go.
  if (!Valid(error)) Reopen(stderr, 2, STD_ERROR_HANDLE);
  return true;
}

}  // namespace oskel::common::ConsoleOut
