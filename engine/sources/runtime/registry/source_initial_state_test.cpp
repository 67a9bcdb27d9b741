// Starting values of the library's source objects that callers rely on.
#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/scratch_folder.h"
#include "engine/sources/observed/observed_run_source.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"
#include "engine/sources/tokens/devin/devin_token_record_source.h"
#include "engine/sources/tokens/opencode/opencode_token_record_source.h"

namespace oskel::engine {
namespace {

// Each case sets the variable before it builds the four sources, so every constructor sees that
// case's value. Only the exact text "1" switches the hourly output on: "01" and " 1" fail, so the
// value is neither parsed as a number nor trimmed.
TEST(SourceInitialState, HourlyOutputOnlyForTheExactSwitch) {
  base::testing::ScratchFolder cache("oskel-initial-state-");
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  for (const Case& c : {Case{"1", true}, Case{"true", false}, Case{"01", false}, Case{" 1", false},
                        Case{nullptr, false}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      base::setEnvironmentVariable("ORMLET_ENGINE_STORE", c.value);
    } else {
      base::unsetEnvironmentVariable("ORMLET_ENGINE_STORE");
    }
    DevinTokenRecordSource devin(cache.path());
    OpenCodeTokenRecordSource opencode(cache.path());
    const auto claude = ClaudeTokenRecordSource::make(cache.path());
    const auto codex = CodexTokenRecordSource::make(cache.path(), nullptr);
    EXPECT_EQ(devin.hourlyEnabled(), c.on);
    EXPECT_EQ(opencode.hourlyEnabled(), c.on);
    EXPECT_EQ(claude->hourlyEnabled, c.on);
    EXPECT_EQ(codex->hourlyEnabled, c.on);
    // Read once, when the object is made.
    base::setEnvironmentVariable("ORMLET_ENGINE_STORE", c.on ? "0" : "1");
    // The variable now says the opposite of the case, so a getter that read the environment on
    // each call would fail here.
    EXPECT_EQ(devin.hourlyEnabled(), c.on);
  }
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  base::unsetEnvironmentVariable("ORMLET_ENGINE_STORE");
}

TEST(SourceInitialState, ObservedRunsStartFresh) {
  ObservedRunStore store;
  ObservedRunSource source(store, std::nullopt, false);
  EXPECT_EQ(source.evidenceFreshness, 300);
  EXPECT_EQ(source.kind(), AgentKind::pipeline);
  // Building the source must not scan by itself.
  EXPECT_EQ(store.counters().scans, 0);
  EXPECT_TRUE(ObservedRunStore::Scan{}.readable);
}

}  // namespace
}  // namespace oskel::engine
