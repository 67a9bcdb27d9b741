#include "engine/core/access/pid_domain.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using base::Instant;
using Start = PidDomain::Start;

const std::string kMachine = "3d1219c7c4c5404aaa1f6d2a48adfda4";
const std::string kLocal = "linux:" + kMachine + ":pid:[4026531836]";
constexpr std::uint64_t kOwnTicks = 1'000'000;

LinuxPidDomain linuxDomain(std::string machineId = kMachine, std::string ns = "pid:[4026531836]") {
  LinuxPidDomain::Facts facts;
  facts.machineId = std::move(machineId);
  facts.pidNamespace = std::move(ns);
  facts.ticksPerSecond = 100;
  facts.startTicks = [](std::int32_t pid) -> std::optional<std::uint64_t> {
    if (pid == 77) return kOwnTicks;
    if (pid == 1) return 0;
    return std::nullopt;  // gone
  };
  return LinuxPidDomain(std::move(facts));
}

TEST(LinuxPidDomain, OnlyThisMachineAndNamespaceAreLocal) {
  const LinuxPidDomain domain = linuxDomain();
  EXPECT_EQ(domain.localDomain(), kLocal);
  struct Case {
    std::optional<std::string> domain;
    bool local;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {kLocal, true},
      {"linux:0123456789abcdef0123456789abcdef:pid:[4026531836]", false},  // another machine
      {"linux:" + kMachine + ":pid:[4026532001]", false},                  // another namespace
      {"linux:" + kMachine + "0:pid:[4026531836]", false},                 // id of the wrong length
      {"linux:" + kMachine, false},
      {"wsl", false},
      {"win32", false},
      {"win32:" + kMachine, false},
      {"", false},
      {kLocal + std::string(10'000, 'x'), false},
      {std::string(10'240, 'l'), false},
      {"LINUX:" + kMachine + ":pid:[4026531836]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(domain.isLocal(c.domain), c.local) << c.domain.value_or("(absent)").substr(0, 80);

  // Unusable facts of the engine's own machine leave only the absent domain local.
  for (const auto& bad : {linuxDomain("3d1219c7", "pid:[4026531836]"), linuxDomain(kMachine, ""),
                          linuxDomain("3D1219C7C4C5404AAA1F6D2A48ADFDA4", "pid:[4026531836]"),
                          linuxDomain(kMachine, "pid:[x]")}) {
    EXPECT_TRUE(bad.localDomain().empty());
    EXPECT_TRUE(bad.isLocal(std::nullopt));
    EXPECT_FALSE(bad.isLocal(std::string("linux:") + ":pid:[4026531836]"));
    EXPECT_FALSE(bad.isLocal(std::string("")));
  }
}

TEST(LinuxPidDomain, DigitsAreStartTicksComparedWithTheProcessOwn) {
  const LinuxPidDomain domain = linuxDomain();
  const ProcessIdentity process{77, Instant::fromUnixSeconds(1'700'000'000)};
  struct Case {
    std::string procStart;
    std::int32_t pid;
    std::optional<std::string> domain;
    Start want;
  };
  const Case cases[] = {
      {std::to_string(kOwnTicks), 77, kLocal, Start::matches},
      {std::to_string(kOwnTicks), 77, std::nullopt, Start::matches},
      {std::to_string(kOwnTicks + 1), 77, kLocal, Start::matches},    // one tick
      {std::to_string(kOwnTicks + 200), 77, kLocal, Start::matches},  // 2 s
      {std::to_string(kOwnTicks - 200), 77, kLocal, Start::matches},
      {std::to_string(kOwnTicks + 210), 77, kLocal, Start::differs},  // 2.1 s
      {std::to_string(kOwnTicks - 210), 77, kLocal, Start::differs},
      {"0", 1, kLocal, Start::matches},  // started at boot
      {"201", 1, kLocal, Start::differs},
      {"0", 77, kLocal, Start::differs},
      {"18446744073709551615", 77, kLocal, Start::differs},  // largest, far off
      {"18446744073709551616", 77, kLocal, Start::differs},  // overflow
      {std::string(400, '9'), 77, kLocal, Start::differs},
      {"+1000000", 77, kLocal, Start::differs},
      {"-1000000", 77, kLocal, Start::differs},
      {"1000000 ", 77, kLocal, Start::differs},
      {"1e6", 77, kLocal, Start::differs},
      {"", 77, kLocal, Start::differs},
      {std::to_string(kOwnTicks), 78, kLocal, Start::differs},  // its ticks cannot be read
      {std::to_string(kOwnTicks), 77, "win32", Start::differs},
      {"Tue Nov 14 22:13:20 2023", 77, kLocal, Start::matches},  // a clock text reads as elsewhere
      {"Tue Nov 14 22:13:23 2023", 77, kLocal, Start::differs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain.compareStart(c.procStart, c.domain, ProcessIdentity{c.pid, process.startTime}),
              c.want)
        << c.procStart.substr(0, 40) << " pid " << c.pid;
  }
}

TEST(LinuxPidDomain, StartTicksOfAStatLine) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 123456 999 1000\n";
  EXPECT_EQ(LinuxPidDomain::startTicksOfStatLine("4242 (claude)" + tail), 123456u);
  // A name may hold blanks and parentheses of its own.
  EXPECT_EQ(LinuxPidDomain::startTicksOfStatLine("4242 (a) (b c) d)" + tail), 123456u);
  EXPECT_EQ(LinuxPidDomain::startTicksOfStatLine("4242 (claude) S 1 2 3"), std::nullopt);
  EXPECT_EQ(LinuxPidDomain::startTicksOfStatLine("no name at all"), std::nullopt);
  EXPECT_EQ(LinuxPidDomain::startTicksOfStatLine(
                "1 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999999 1"),
            std::nullopt);
  EXPECT_EQ(LinuxPidDomain::startTicksOfStatLine(""), std::nullopt);
}

TEST(WindowsPidDomain, FileTimesAndClockTextsUnderWin32Domains) {
  const WindowsPidDomain domain;
  for (const char* local : {"win32", "win32:", "win32:S-1-5-21"})
    EXPECT_TRUE(domain.isLocal(std::string(local)));
  EXPECT_TRUE(domain.isLocal(std::nullopt));
  for (const std::string& foreign : {std::string("wsl"), std::string("win32x"), std::string(""),
                                     kLocal, std::string(10'240, 'w')}) {
    EXPECT_FALSE(domain.isLocal(foreign)) << foreign.substr(0, 40);
  }
  const ProcessIdentity process{77, Instant::fromUnixSeconds(1'700'000'000)};
  const std::int64_t fileTime = 116'444'736'000'000'000 + 17'000'000'000'000'000;
  EXPECT_EQ(domain.compareStart(std::to_string(fileTime + 20'000'000), "win32", process),
            Start::matches);
  EXPECT_EQ(domain.compareStart(std::to_string(fileTime - 21'000'000), "win32", process),
            Start::differs);
  EXPECT_EQ(domain.compareStart("Tue Nov 14 22:13:21 2023", std::nullopt, process), Start::matches);
  // Texts that name no start leave the decision to the session's start.
  for (const char* none : {"0", "1000000", "99999999999999999999999", "soon", ""}) {
    EXPECT_EQ(domain.compareStart(none, std::nullopt, process), Start::unreadable) << none;
  }
}

}  // namespace
}  // namespace oskel::engine
