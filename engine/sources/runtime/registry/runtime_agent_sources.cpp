/*
 * Builds the list of runtime sources anew on each call and returns it by value, the order of the
 * entries being the order of the list. Claude Code's seams are completed before its source takes
 * them over; the observed-run source is made together with its store and listed through a pointer
 * that keeps both alive. The flag passed in reaches that one source alone.
 */
#include "engine/sources/runtime/registry/runtime_agent_sources.h"

#include "engine/sources/claude/claude_config_roots.h"
#include "engine/sources/claude/claude_runtime_source.h"
#include "engine/sources/codex/codex_runtime_source.h"
#include "engine/sources/codex/codex_source.h"
#include "engine/sources/deepseek/deepseek_runtime_source.h"
#include "engine/sources/devin/devin_runtime_source.h"
#include "engine/sources/kimi/kimi_runtime_source.h"
#include "engine/sources/minimax/minimax_runtime_source.h"
#include "engine/sources/observed/observed_run_source.h"
#include "engine/sources/opencode/opencode_source.h"
#include "engine/sources/pipeline/pipeline_runtime_source.h"
#include "engine/sources/qoder/qoder_runtime_source.h"
#include "engine/sources/qwen/qwen_runtime_source.h"
#include "engine/sources/t3code/t3code_runtime_source.h"
#include "engine/sources/vibe/vibe_runtime_source.h"

namespace oskel::engine {
namespace {

// The observed-run source reads through a store it does not own: both live
// together, and the list holds the source.
struct ObservedRuns {
  explicit ObservedRuns(bool cleanupEnabled) : source(store, std::nullopt, cleanupEnabled) {}
  // Must stay above source: members are constructed in declaration order and destroyed in reverse,
  // so the store exists before the source is given it and outlasts it.
  ObservedRunStore store;
  ObservedRunSource source;
};

}  // namespace

std::vector<std::shared_ptr<AgentSource>> RuntimeAgentSources::make(bool observedRunsWritable) {
  ClaudeRuntimeSource::Seams claude = ClaudeRuntimeSource::Seams::standard();
  // Only the address of the shared roots is stored, so Claude Code sources from separate calls use
  // the same object.
  claude.configRoots = &ClaudeConfigRoots::shared();
  auto observed = std::make_shared<ObservedRuns>(observedRunsWritable);
  // The observed-run entry points at the source member but counts references on the whole
  // ObservedRuns, so the store stays alive while the entry is held. kCount is written by hand:
  // adding or removing an entry here means changing it as well.
  return {
      std::make_shared<ClaudeRuntimeSource>(FileSystemFacade::standard(),
                                            ExecutionBudget::standardScan, std::move(claude)),
      std::make_shared<CodexRuntimeSource>(CodexSource::isCodexEngine, FileSystemFacade::standard(),
                                           true, CodexRuntimeSource::standardBudget),
      std::make_shared<DevinRuntimeSource>(),
      std::make_shared<OpenCodeSource>(),
      std::make_shared<PipelineRuntimeSource>(),
      std::shared_ptr<AgentSource>(observed, &observed->source),
      std::make_shared<KimiRuntimeSource>(),
      std::make_shared<MiniMaxRuntimeSource>(),
      std::make_shared<T3CodeRuntimeSource>(),
      std::make_shared<VibeRuntimeSource>(),
      std::make_shared<DeepSeekRuntimeSource>(),
      std::make_shared<QwenRuntimeSource>(),
      std::make_shared<QoderRuntimeSource>(AgentKind::qoder),
      std::make_shared<QoderRuntimeSource>(AgentKind::qwenwork),
      std::make_shared<QoderRuntimeSource>(AgentKind::qoderwork),
  };
}

}  // namespace oskel::engine
