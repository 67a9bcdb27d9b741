// A stand-in agent process for the end-to-end tests: copied under an agent's
// program name and started with that agent's command line, it ignores its
// arguments and sleeps. With OSKEL_DUMMY_LOCK set it first opens that file
// and takes an exclusive lock on it, as an agent holding its session does.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

int main() {
  if (const char* lock = std::getenv("OSKEL_DUMMY_LOCK")) {
    const int fd = ::open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
  }
  for (int i = 0; i < 600; ++i) ::sleep(1);
  return 0;
}
