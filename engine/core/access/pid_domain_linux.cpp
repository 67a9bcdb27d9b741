// This machine's pid facts: its id, the engine's own pid namespace and the
// kernel's clock tick, read once; a process's start ticks from its stat line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/never_destroyed.h"
#include "base/owned_fd.h"
#include "engine/core/access/pid_domain.h"

namespace oskel::engine {
namespace {

// At most `limit` bytes of a small system file; absent when unreadable.
std::optional<std::string> readSmall(const char* path, std::size_t limit) {
  base::OwnedFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.ok()) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t length = 0;
  while (length < limit) {
    ssize_t n = ::read(fd.get(), text.data() + length, limit - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  text.resize(length);
  return text;
}

std::optional<std::uint64_t> startTicksOf(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  auto line = readSmall(path, 4096);
  if (!line) return std::nullopt;
  return LinuxPidDomain::startTicksOfStatLine(*line);
}

}  // namespace

LinuxPidDomain::Facts LinuxPidDomain::machineFacts() {
  Facts facts;
  if (auto id = readSmall("/etc/machine-id", 64)) {
    while (!id->empty() && (id->back() == '\n' || id->back() == ' ')) id->pop_back();
    facts.machineId = *id;
  }
  char link[128];
  ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof link)
    facts.pidNamespace.assign(link, static_cast<std::size_t>(n));
  long hz = ::sysconf(_SC_CLK_TCK);
  facts.ticksPerSecond = hz > 0 ? hz : 100;
  facts.startTicks = startTicksOf;
  return facts;
}

const PidDomain& PidDomain::platform() {
  static const base::NeverDestroyed<LinuxPidDomain> domain(LinuxPidDomain::machineFacts());
  return *domain;
}

}  // namespace oskel::engine
