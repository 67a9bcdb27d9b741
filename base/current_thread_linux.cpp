/*
 * Names, slows down and times the calling thread through Linux calls.
 */
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/current_thread.h"

namespace oskel::base {

// pthread_setname_np refuses a name over 15 bytes outright, so a longer one is cut first.
void setCurrentThreadName(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void lowerCurrentThreadPriority() {
  // On Linux a nice value belongs to a thread when addressed by its id.
  constexpr int kBackgroundNice = 10;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // getpriority may return -1 as a real nice value, so only errno, cleared beforehand, tells
  // failure apart. A higher nice value means lower priority.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0 || current >= kBackgroundNice) return;
  (void)::setpriority(PRIO_PROCESS, tid, kBackgroundNice);
}

std::uint64_t currentThreadCpuNanoseconds() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace oskel::base
