#pragma once
// Puts the island's composition tree into its window: the island root visual
// (in DIPs) under a composition host drawn into the window's target. Windows
// implement `rig::CompositionTarget`; tests draw into pixels.

#include <memory>

#include "rig/comp/composition.h"
#include "rig/composition_host.h"

namespace oskel::island {

class IIslandHost {
 public:
  virtual ~IIslandHost() = default;
  virtual void Attach(rig::CompositionTarget& target) = 0;
  virtual void Resize(int width, int height, double scale) = 0;
  virtual void Dispose() = 0;
};

class RigIslandHost final : public IIslandHost {
 public:
  explicit RigIslandHost(rig::comp::Compositor& compositor);
  ~RigIslandHost() override;

  // The island's root visual: the stage host draws under it.
  const rig::comp::ObjectRef& Root() const { return root_; }
  void Attach(rig::CompositionTarget& target) override;
  // Into a composition host that someone else owns and resizes (a window
  // that presents it): the root goes into its content; `Resize` after every
  // placement still sizes the root, and `Dispose` only takes the root out.
  void Attach(rig::CompositionHost& host);
  // Before `Attach` only the root is sized.
  void Resize(int width, int height, double scale) override;
  void Dispose() override;
  // Draws the tree as it shows at t; none before `Attach`.
  rig::comp::RetainedCompositor::MotionReport Draw(double t);
  rig::CompositionHost* Host() const { return host_; }

 private:
  rig::comp::Compositor& compositor_;
  rig::comp::ObjectRef root_;
  std::unique_ptr<rig::CompositionHost> owned_;
  rig::CompositionHost* host_ = nullptr;
};

}  // namespace oskel::island
