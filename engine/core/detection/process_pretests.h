#pragma once
// Cheap questions the scanner asks before it reads another process's
// argument vector (which means opening the process and reading its memory).
// They look only at the image name and the executable path.

#include "engine/core/model/process.h"

namespace oskel::engine {

namespace AgentDetection {
// Worth fetching the process's details at all.
bool mightBeAgentProcess(const ProcessRecord& process);
// The argument vector could change detection's verdict.
bool argvCouldDecide(const ProcessRecord& process);
}  // namespace AgentDetection

namespace AgentBrandDetection {
// The catalogue-wide last resort of both tests above.
bool mightBeAgentProcess(const ProcessRecord& process);
}  // namespace AgentBrandDetection

}  // namespace oskel::engine
