/*
 * Checks how an engine's options become a silence limit, a program path and environment changes,
 * and how times and a status read as text. The path tests share a fixture that lays out real files
 * in a scratch folder, and its find() both returns the chosen path and leaves the candidates
 * looked at in tried_. Most of them first put the process-wide engine variable into a known state
 * through a guard object, because the search also reads it.
 */
#include "common/supervision/engine_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/environment.h"
#include "base/scratch_folder.h"
#include "common/supervision/engine_process.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;

TEST(EngineOptions, SilenceBeforeAndAfterTheFirstLine) {
  EngineOptions options;
  EXPECT_EQ(options.Silence(false), Millis{120000});
  EXPECT_EQ(options.Silence(true), Millis{30000});
  // 10 s is below the 30 s that hold once a line has come, so 30 s is expected for both: the wait
  // for the first line is never the shorter one.
  options.StartSilenceLimit = Millis{10000};
  EXPECT_EQ(options.Silence(false), Millis{30000});
  EXPECT_EQ(options.Silence(true), Millis{30000});
}

// Sets or clears `OSKEL_ENGINE` for one test and puts the old value back.
class EngineVariable {
 public:
  // A null value clears the variable, which is a different case from setting it to some text.
  explicit EngineVariable(const char* value) {
    // The old text is copied before the change, since the pointer from getenv may not survive a
    // later change to the environment.
    if (const char* old = std::getenv(EngineOptions::kEngineVariable)) old_ = old;
    if (value) {
      base::setEnvironmentVariable(EngineOptions::kEngineVariable, value);
    } else {
      base::unsetEnvironmentVariable(EngineOptions::kEngineVariable);
    }
  }
  ~EngineVariable() {
    // An empty optional means the variable did not exist, so it is removed rather than set to
    // nothing.
    if (old_) {
      base::setEnvironmentVariable(EngineOptions::kEngineVariable, *old_);
    } else {
      base::unsetEnvironmentVariable(EngineOptions::kEngineVariable);
    }
  }

 private:
  std::optional<std::string> old_;
};

class FindEngine : public ::testing::Test {
 protected:
  FindEngine() {
    fs::create_directories(base_ / "island" / "engine");
    beside_ = scratch_.write(std::string("island/oskel-engine") + EngineProcess::kProgramExtension,
                             "#!/bin/sh\n");
    inFolder_ =
        scratch_.write(std::string("island/engine/oskel-engine") + EngineProcess::kProgramExtension,
                       "#!/bin/sh\n");
    // Lies outside the base directory, so only a given path or the variable can lead to it.
    elsewhere_ = scratch_.write("elsewhere", "#!/bin/sh\n");
    options_.BaseDirectory = scratch_ / "island";
  }

  std::optional<std::string> find() { return options_.FindEngine(tried_); }

  base::testing::ScratchFolder scratch_;
  // Must stay declared after scratch_: members are built in declaration order and this one reads
  // its path.
  fs::path base_{scratch_.path()};
  std::string beside_, inFolder_, elsewhere_;
  EngineOptions options_;
  std::vector<std::string> tried_;
};

TEST_F(FindEngine, AGivenPathIsTheOnlyCandidate) {
  // The variable names a file that exists, so the first search below shows that a missing given
  // path falls back to nothing.
  EngineVariable variable(elsewhere_.c_str());
  options_.EnginePath = scratch_ / "missing";
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_EQ(tried_, std::vector<std::string>{scratch_ / "missing"});
  options_.EnginePath = elsewhere_;
  EXPECT_EQ(find(), elsewhere_);
}

TEST_F(FindEngine, TheVariableComesFirstButOnlyAsAFullPathToAFile) {
  struct Case {
    std::optional<std::string> variable;
    std::string expected;
    // How many candidates are looked at, the hit included. A variable that is not a full path adds
    // none, so the engine folder's file is the first; a full path that fails counts, which makes
    // two.
    std::size_t tried;
  };
  const Case cases[] = {
      {std::nullopt, inFolder_, 1},
      {"", inFolder_, 1},
      {elsewhere_, elsewhere_, 1},
      {"oskel-engine", inFolder_, 1},              // a bare name is never searched for
      {"elsewhere", inFolder_, 1},                 // nor a relative path
      {scratch_ / "missing", inFolder_, 2},        // looked at, then the folders
      {scratch_ / "island/engine", inFolder_, 2},  // a folder is not a file
  };
  for (const auto& c : cases) {
    // Built anew in each round, so the old value is back before the next case sets its own.
    EngineVariable variable(c.variable ? c.variable->c_str() : nullptr);
    EXPECT_EQ(find(), c.expected) << c.variable.value_or("(unset)");
    EXPECT_EQ(tried_.size(), c.tried) << c.variable.value_or("(unset)");
  }
}

TEST_F(FindEngine, TheEngineFolderComesBeforeTheProgramFolder) {
  EngineVariable variable(nullptr);
  options_.EnginePath = "";
  // With the engine folder's file gone the search moves on to the one beside it, and tried_ shows
  // both in order.
  fs::remove(inFolder_);
  EXPECT_EQ(find(), beside_);
  EXPECT_EQ(tried_, (std::vector<std::string>{inFolder_, beside_}));
  fs::remove(beside_);
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_EQ(tried_.size(), 2u);
}

TEST_F(FindEngine, ACandidateThatCannotBeAPathIsSkipped) {
  // The length is needed: without it the string would end at the NUL and be just "bad". 3 + 1 + 4
  // characters make 8.
  options_.EnginePath = std::string("bad\0name", 8);
  EXPECT_EQ(find(), std::nullopt);
  // A skipped candidate is not listed as tried either.
  EXPECT_TRUE(tried_.empty());
}

TEST(EngineStatus, TextForms) {
  EXPECT_EQ(toString(EngineStatus::Initial()),
            "engine Stopped; run 0; restarts 0; frames 0; invalid lines 0; ignored lines 0");
  EngineStatus full;
  // Version and EnginePath are set here but appear nowhere in the expected text.
  full.Version = 9;
  full.State = EngineState::TooNew;
  full.Detail = "engine speaks protocol v2, this app v1";
  full.RunNumber = 3;
  full.Pid = 4242;
  full.Restarts = 2;
  full.Frames = 10;
  full.InvalidLines = 1;
  full.IgnoredLines = 5;
  full.LastExitCode = 0xC0000005u;
  full.EngineProtocol = 2;
  full.EnginePath = "/opt/oskel/oskel-engine";
  EXPECT_EQ(toString(full),
            "engine TooNew (engine speaks protocol v2, this app v1); run 3 pid 4242; restarts 2; "
            "frames 10; "
            "invalid lines 1; ignored lines 5; last exit 0xC0000005; engine protocol v2");
  // Exit codes are written in hexadecimal without padding, and each optional part that is reset
  // takes its label and punctuation with it.
  full.LastExitCode = 1;
  full.Pid.reset();
  full.EngineProtocol.reset();
  full.Detail.reset();
  EXPECT_EQ(toString(full),
            "engine TooNew; run 3; restarts 2; frames 10; invalid lines 1; ignored lines 5; last "
            "exit 0x1");
}

TEST(EngineOptions, SecondsWithAtMostOneDecimal) {
  // Rounded to the nearest tenth, with a zero decimal dropped: 50 ms is 0.05 s and gives 0.1,
  // while 30049 ms gives 30.0 and so 30.
  const std::pair<long long, const char*> cases[] = {
      {0, "0"},        {1000, "1"},   {1500, "1.5"}, {120000, "120"},
      {300000, "300"}, {1449, "1.4"}, {50, "0.1"},   {30049, "30"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(secondsText(Millis{ms}), text) << ms;
}

TEST(EngineOptions, TheStateRootIsPassedOrRemovedFirst) {
  EngineOptions options;
  using Changes = std::vector<EnvironmentChange>;
  EXPECT_EQ(options.EnvironmentChanges(), (Changes{{"OSKEL_STATE_ROOT", std::nullopt}}));
  // A folder alone changes nothing; until PassStateFolder is set the variable is still removed, so
  // the engine cannot inherit the island's value.
  options.StateFolder = "/home/u/state";
  EXPECT_EQ(options.EnvironmentChanges(), (Changes{{"OSKEL_STATE_ROOT", std::nullopt}}));
  options.PassStateFolder = true;
  EXPECT_EQ(options.EnvironmentChanges(), (Changes{{"OSKEL_STATE_ROOT", "/home/u/state"}}));
  // Names that differ only in case count as one here, and the later entry wins with its own
  // spelling: "/other" replaces the state folder, and the removal of oskel_lang replaces "en".
  options.Environment = {
      {"Oskel_State_Root", "/other"}, {"OSKEL_LANG", "en"}, {"oskel_lang", std::nullopt}};
  EXPECT_EQ(options.EnvironmentChanges(),
            (Changes{{"Oskel_State_Root", "/other"}, {"oskel_lang", std::nullopt}}));
}

}  // namespace
}  // namespace oskel::common
