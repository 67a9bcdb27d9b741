#pragma once
// A compositor that counts what is asked of it and passes everything on to
// another one: how many objects of each kind were made, how many
// animations were started and stopped, how many values were set. Tests use
// it to see what a builder made without reading the whole tree.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "rig/comp/composition.h"

namespace oskel::rig::comp {

class CountingCompositor final : public Compositor {
 public:
  struct Counts {
    std::map<ObjectKind, std::size_t> Created;
    std::size_t Started = 0;      // StartAnimation calls
    std::size_t Expressions = 0;  // of which expression animations
    std::size_t Stopped = 0;      // StopAnimation calls
    std::size_t Sets = 0;         // Set calls
    std::size_t Disposed = 0;     // Dispose calls
    std::size_t Visuals() const;
    std::size_t Of(ObjectKind kind) const {
      auto it = Created.find(kind);
      return it == Created.end() ? 0 : it->second;
    }
  };

  explicit CountingCompositor(Compositor& inner)
      : inner_(inner), counts_(std::make_shared<Counts>()) {}

  double Now() const override { return inner_.Now(); }
  ObjectRef Create(ObjectKind kind) override;
  ObjectRef CreateEffectFactory(EffectRef effect, std::vector<std::string> animatable) override;
  ObjectRef CreateEffectBrush(const ObjectRef& factory) override;

  const Counts& Count() const { return *counts_; }
  void Reset() { *counts_ = Counts{}; }

 private:
  ObjectRef Wrap(ObjectRef inner);

  Compositor& inner_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace oskel::rig::comp
