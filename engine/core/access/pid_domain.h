#pragma once
// Whether a process id that another program wrote into one of its files
// names a process this engine sees, and whether the process start written
// beside it names that process's run. Both answers are facts of the
// platform: which pid namespace the engine lives in, and which clock the
// writer's start time is on. Platforms implement `PidDomain::platform()`
// (pid_domain_linux.cpp); the rules themselves are platform-free classes
// here, so that either can be exercised anywhere.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

class PidDomain {
 public:
  // How far a written process start may lie from the process's own.
  static constexpr double startTolerance = 2.0;

  enum class Start {
    unreadable,  // the text names no start: judge by other evidence
    matches,
    differs,
  };

  virtual ~PidDomain() = default;

  // Whether pids written under `domain` are this engine's; a writer that
  // named no domain counts as local.
  virtual bool isLocal(const std::optional<std::string>& domain) const = 0;
  // How `procStart`, written under `domain` for `process`, compares with
  // the start of that process.
  virtual Start compareStart(std::string_view procStart, const std::optional<std::string>& domain,
                             const ProcessIdentity& process) const = 0;

  // The answers of the platform the engine runs on.
  static const PidDomain& platform();
};

// Windows: pids are local under no domain, "win32" or "win32:...". A start
// of decimal digits is a file time; any other text a clock text in UTC.
class WindowsPidDomain final : public PidDomain {
 public:
  bool isLocal(const std::optional<std::string>& domain) const override;
  Start compareStart(std::string_view procStart, const std::optional<std::string>& domain,
                     const ProcessIdentity& process) const override;

  // A decimal file time after 1970, or a clock text such as
  // "Mon Jan  6 09:05:03 2025" read as UTC.
  static std::optional<base::Instant> parseProcStart(std::string_view text);
};

// Linux: pids are local under no domain or under
// "linux:<this machine's id>:<the engine's pid namespace>". A start of
// decimal digits is the process's start in clock ticks since boot, compared
// with the process's own; a clock text is read as on Windows; anything else
// never links.
class LinuxPidDomain final : public PidDomain {
 public:
  struct Facts {
    std::string machineId;     // 32 lower-case hexadecimal digits
    std::string pidNamespace;  // the link text of the engine's pid namespace, "pid:[4026531836]"
    std::int64_t ticksPerSecond = 100;
    // A process's start in clock ticks since boot, absent when unreadable.
    std::function<std::optional<std::uint64_t>(std::int32_t pid)> startTicks;
  };

  explicit LinuxPidDomain(Facts facts);

  bool isLocal(const std::optional<std::string>& domain) const override;
  Start compareStart(std::string_view procStart, const std::optional<std::string>& domain,
                     const ProcessIdentity& process) const override;

  // The domain text this engine's own pids carry; empty when this machine's
  // facts are unusable (then only registrations without a domain are local).
  const std::string& localDomain() const { return localDomain_; }

  // This machine's facts, read from the system.
  static Facts machineFacts();
  // The start ticks (field 22) of a /proc/<pid>/stat line.
  static std::optional<std::uint64_t> startTicksOfStatLine(std::string_view line);

 private:
  Facts facts_;
  std::string localDomain_;
};

}  // namespace oskel::engine
