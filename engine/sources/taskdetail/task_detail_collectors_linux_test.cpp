/*
 * Checks the default list against the real environment: which values of the store variable turn
 * helper collection on, and which kind sits in which lane. The first test changes the process
 * environment, so each pass builds its list while a scoped override is alive and restores the old
 * value afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/sources/runtime/turn_facts.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/codex_task_detail_collector.h"
#include "engine/sources/taskdetail/opencode_task_detail_collector.h"
#include "engine/sources/taskdetail/task_detail_collectors.h"
#include "engine/sources/taskdetail/task_detail_service.h"

namespace oskel::engine {
namespace {

// Sets or clears one variable for the life of the object.
class ScopedVariable {
 public:
  // Keeps the name pointer without copying it, so the name must outlive the object. The old value
  // is copied, since setenv may invalidate what getenv returned.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that was unset before is unset again, not left as an empty string.
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TaskDetailCollectors, HelpersOnlyWhenTheEngineStoreIsOn) {
  // The null entry stands for an unset variable; "true" and " 1" show that nothing but the exact
  // text "1" counts.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "true", " 1", "1"}) {
    ScopedVariable store("ORMLET_ENGINE_STORE", value);
    const bool on = value && std::string(value) == "1";
    const auto list = TaskDetailCollectors::makeDefault();
    ASSERT_EQ(list.size(), 12u);
    // The cast to a reference throws std::bad_cast if another class sits at this index, so the
    // order is checked too.
    EXPECT_EQ(dynamic_cast<CodexTaskDetailCollector&>(*list[1]).collectsHelpers(), on)
        << (value ? value : "unset");
    EXPECT_EQ(dynamic_cast<ClaudeTaskDetailCollector&>(*list[2]).collectsHelpers(), on);
    EXPECT_EQ(dynamic_cast<OpenCodeTaskDetailCollector&>(*list[3]).collectsHelpers(), on);
  }
}

TEST(TaskDetailCollectors, TheDefaultServiceHasTwelveLanes) {
  const auto service = TaskDetailService::create();
  EXPECT_EQ(service->refreshInterval(), 4.0);
  const auto& lanes = service->collectors();
  ASSERT_EQ(lanes.size(), 12u);
  const char* kinds[] = {"devin",   "codex",    "claude", "opencode", "pipeline", "kimi",
                         "minimax", "deepseek", "qwen",   "qoder",    "qwenwork", "qoderwork"};
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    EXPECT_EQ(toString(lanes[i]->kind()), std::string(kinds[i]));
    EXPECT_EQ(service->laneLabel(i), "oskel.taskdetails." + std::to_string(i) + "." + kinds[i]);
  }
  for (std::size_t i : {9, 10, 11})
    EXPECT_NE(dynamic_cast<QoderTaskDetailCollector*>(lanes[i].get()), nullptr);
  // Lanes of one class must still be separate objects.
  EXPECT_NE(lanes[9], lanes[10]);
  EXPECT_NE(lanes[10], lanes[11]);
  // A second list is made of new objects.
  EXPECT_NE(TaskDetailCollectors::makeDefault()[0], lanes[0]);
}

}  // namespace
}  // namespace oskel::engine
