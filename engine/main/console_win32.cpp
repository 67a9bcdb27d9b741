// The standard streams in binary mode: a frame line ends in "\n" alone, never
// "\r\n", and input bytes arrive as sent (the reader drops a "\r" itself).
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "engine/main/console.h"

namespace oskel::engine {

void prepareConsole() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

}  // namespace oskel::engine
