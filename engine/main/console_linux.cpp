/*
 * Ignores SIGPIPE, so writing to a closed pipe reports EPIPE.
 */
#include <csignal>

#include "engine/main/console.h"

namespace oskel::engine {

void prepareConsole() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace oskel::engine
