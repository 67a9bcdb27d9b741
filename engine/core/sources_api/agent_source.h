#pragma once
// The interface of an agent source: one per agent product, called by the
// monitor once per frame with that frame's scan context. Implementations are
// objects held by reference and called again every scan, so they may keep
// caches and cursors between calls. A source never fails a scan: what it
// could not observe goes into its snapshot's `unavailableReason`.

#include <string_view>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

class AgentSource {
 public:
  virtual ~AgentSource() = default;

  // The agent product this source observes.
  virtual AgentKind kind() const = 0;
  // The source's own type name ("ClaudeRuntimeSource"): what scan metrics
  // call its scan.
  virtual std::string_view typeName() const = 0;
  virtual SourceSnapshot scan(const ScanContext& context) = 0;

 protected:
  AgentSource() = default;
  AgentSource(const AgentSource&) = delete;
  AgentSource& operator=(const AgentSource&) = delete;
};

}  // namespace oskel::engine
