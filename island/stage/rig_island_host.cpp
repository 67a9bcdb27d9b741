/*
 * Hangs one root visual into a composition host, either one made here for a target or one borrowed
 * from the caller. `host_` points at the host in use and `owned_` is set only when it was made
 * here.
 */
#include "island/stage/rig_island_host.h"

namespace oskel::island {

namespace comp = rig::comp;

RigIslandHost::RigIslandHost(comp::Compositor& compositor) : compositor_(compositor) {
  root_ = compositor_.Create(comp::ObjectKind::ContainerVisual);
}

RigIslandHost::~RigIslandHost() {
  Dispose();
}

void RigIslandHost::Attach(rig::CompositionTarget& target) {
  // The root has to leave its old host before it enters another.
  Dispose();
  owned_ = std::make_unique<rig::CompositionHost>(compositor_, target, true);
  host_ = owned_.get();
  host_->Content()->InsertAtTop(root_);
}

void RigIslandHost::Attach(rig::CompositionHost& host) {
  Dispose();
  host_ = &host;
  host_->Content()->InsertAtTop(root_);
}

void RigIslandHost::Resize(int width, int height, double scale) {
  // Written this way round, the test also turns away NaN.
  if (!(scale > 0)) return;
  if (host_) host_->Resize(width, height, scale);
  // 300 pixels at scale 1.5 give a root 200 DIPs wide.
  root_->Set(comp::prop::Size,
             comp::Vector2{static_cast<float>(width / scale), static_cast<float>(height / scale)});
}

void RigIslandHost::Dispose() {
  if (!host_) return;
  host_->Content()->Remove(root_);
  host_ = nullptr;
  if (owned_) owned_->Dispose();
  owned_.reset();
}

comp::RetainedCompositor::MotionReport RigIslandHost::Draw(double t) {
  if (!host_) return {};
  return host_->Draw(t);
}

}  // namespace oskel::island
