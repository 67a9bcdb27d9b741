/*
 * Makes four new rule objects on each call and hands them over by value in one book, so two books
 * from two calls share no rule object.
 */
#include "engine/sources/runtime/registry/product_task_rules.h"

#include "engine/sources/claude/claude_task_rules.h"
#include "engine/sources/codex/codex_task_rules.h"
#include "engine/sources/devin/devin_task_rules.h"
#include "engine/sources/opencode/opencode_task_rules.h"

namespace oskel::engine {

TaskRuleBook productTaskRules() {
  return TaskRuleBook({std::make_shared<ClaudeTaskRules>(), std::make_shared<CodexTaskRules>(),
                       std::make_shared<DevinTaskRules>(), std::make_shared<OpenCodeTaskRules>()});
}

}  // namespace oskel::engine
