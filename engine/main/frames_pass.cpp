/*
 * Builds the objects behind one frame pass and hands them to the frame loop as four callables that
 * share this object's state.
 */
#include "engine/main/frames_pass.h"

#include "engine/core/access/state_location.h"
#include "engine/core/sources_api/windows_engine_sources.h"
#include "engine/main/engine_program_sources.h"

namespace oskel::engine {

// Members initialise in declaration order, so lockHolders_, though not listed here, exists before
// watch_ and details_ are given access to it.
FramesPass::FramesPass(const std::string& home, const std::string& registryFile,
                       ProjectRegistry::Notice notice)
    : home_(home),
      environment_{home, WindowsStateLocation::temporaryRoots(), {"vivide"}},
      registry_(std::make_shared<ProjectRegistry>(registryFile, environment_, nullptr,
                                                  ProjectAliasCatalogue::shipped())),
      builder_(registry_, environment_),
      watch_(MachineWatch::forFrames(home_, lockHolders_)),
      details_(EngineProgramSources::taskDetails(&lockHolders_)) {
  // An empty notice is skipped, leaving the registry as it was constructed.
  if (notice) registry_->setNotice(std::move(notice));
}

FrameLoopParts FramesPass::parts() {
  FrameLoopParts parts;
  parts.snapshot = [this] { return watch_->snapshot(); };
  parts.enrich = [this](const PanelSnapshot& p) { return details_->enrich(p); };
  parts.next = [this](const PanelSnapshot& p) { return builder_.next(p); };
  // Works from home_ and the given snapshot; results reach a frame only through a later enrich
  // call.
  parts.refresh = [this](const PanelSnapshot& p) {
    details_->refresh(WindowsEngineSources::detailContext(p, home_));
  };
  return parts;
}

}  // namespace oskel::engine
