#pragma once
// The stage's edge shapes from the worn pack: each drawing's body box from
// its description and its eyes from a temporary still character drawn at
// size 100, in box units, cached per pack folder and drawing.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "motion/stage/body_shape.h"
#include "rig/rig_context.h"

namespace oskel::rig {

class RigEdgeShapes final : public motion::IEdgeShapes {
 public:
  using WornPack = std::function<std::shared_ptr<Pack>()>;

  RigEdgeShapes(RigContext& context, WornPack worn, RigContext::LogSink log = {})
      : context_(context), worn_(std::move(worn)), log_(std::move(log)) {}

  std::optional<motion::BodyShape> Shape(int drawing) const override;
  std::string toString() const override { return "RigEdgeShapes"; }

  static constexpr std::size_t kCacheLimit = 512;

 private:
  RigContext& context_;
  WornPack worn_;
  RigContext::LogSink log_;
  mutable std::map<std::tuple<std::string, std::string, int>, motion::BodyShape> cache_;
};

}  // namespace oskel::rig
