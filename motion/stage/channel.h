#pragma once
// A channel: one animated property. It holds a resting value (the model) and
// the animations laid over it; its value at a time is the newest animation
// active then, or the model when none is.

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "motion/stage/animation.h"

namespace oskel::motion {

template <typename T>
class Channel {
 public:
  explicit Channel(T model = T{}) : model_(std::move(model)) {}

  const T& Model() const { return model_; }
  void Model(T model) { model_ = std::move(model); }

  // An active newer animation hides every older one; a held animation that
  // has ended keeps hiding the model until removed, replaced or cleared.
  T At(double t) const {
    for (auto it = anims_.rbegin(); it != anims_.rend(); ++it) {
      if ((*it)->ActiveAt(t)) return (*it)->At(t);
    }
    return model_;
  }

  // Replaces every animation of the same name; the new one is the newest.
  void Add(std::unique_ptr<Anim<T>> anim) {
    if (!anim) return;
    Remove(anim->Name);
    anims_.push_back(std::move(anim));
  }

  bool Has(std::string_view name) const {
    return std::any_of(anims_.begin(), anims_.end(),
                       [&](const auto& a) { return a->Name == name; });
  }

  void Remove(std::string_view name) {
    std::erase_if(anims_, [&](const auto& a) { return a->Name == name; });
  }

  void Clear() { anims_.clear(); }

  // Drops the animations that are over and not held.
  void Prune(double t) {
    std::erase_if(anims_, [&](const auto& a) { return !a->Hold && t >= a->End(); });
  }

  // Whether any animation has yet to reach its end, started or not; holding
  // and filling backwards do not count.
  bool Moving(double t) const {
    return std::any_of(anims_.begin(), anims_.end(), [&](const auto& a) { return t < a->End(); });
  }

 private:
  T model_;
  std::vector<std::unique_ptr<Anim<T>>> anims_;
};

}  // namespace oskel::motion
