/*
 * Forwards calls to another compositor while counting objects created, properties set, and
 * animations started and stopped. Created objects come back in a wrapper that shares the
 * compositor's counters. Wrappers passed as arguments or as a Set value are replaced by their
 * inner objects before forwarding. Objects read back through Get, Children or Parent come as the
 * inner object returns them, so calls on those can bypass the counters.
 */
#include "rig/comp/counting_compositor.h"

namespace oskel::rig::comp {

namespace {

class CountingObject final : public Object {
 public:
  CountingObject(ObjectRef inner, std::shared_ptr<CountingCompositor::Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {
    // RetainedSelf is not virtual, so the pointer is copied; without it the renderer would take
    // the wrapper for an object outside the retained tree.
    if (inner_) SetRetainedSelf(inner_->RetainedSelf());
  }

  ObjectKind Kind() const override { return inner_->Kind(); }
  void Set(std::string_view name, Value value) override {
    ++counts_->Sets;
    inner_->Set(name, Plain(std::move(value)));
  }
  Value Get(std::string_view name) const override { return inner_->Get(name); }
  void StartAnimation(std::string_view name, AnimationRef animation,
                      ObjectRef controller) override {
    ++counts_->Started;
    // An expression adds to both Started and Expressions; a null animation adds to Started alone.
    if (animation && animation->Kind == AnimationKind::Expression) ++counts_->Expressions;
    inner_->StartAnimation(name, std::move(animation), Plain(std::move(controller)));
  }
  void StopAnimation(std::string_view name) override {
    ++counts_->Stopped;
    inner_->StopAnimation(name);
  }
  void SetImplicitAnimations(
      std::shared_ptr<const ImplicitAnimationCollection> animations) override {
    // Not counted, and neither are the animations a later Set triggers, since they start inside
    // the inner object.
    inner_->SetImplicitAnimations(std::move(animations));
  }
  void InsertAtTop(ObjectRef child) override { inner_->InsertAtTop(Plain(std::move(child))); }
  void InsertAtBottom(ObjectRef child) override { inner_->InsertAtBottom(Plain(std::move(child))); }
  void InsertAbove(ObjectRef child, const ObjectRef& sibling) override {
    inner_->InsertAbove(Plain(std::move(child)), Plain(sibling));
  }
  void Remove(const ObjectRef& child) override { inner_->Remove(Plain(child)); }
  void RemoveAll() override { inner_->RemoveAll(); }
  // These pointers differ from the wrappers callers hold; compare through Underlying.
  std::vector<ObjectRef> Children() const override { return inner_->Children(); }
  Object* Parent() const override { return inner_->Parent(); }
  void Dispose() override {
    // Checked before forwarding, so a repeated Dispose counts once.
    if (!inner_->Disposed()) ++counts_->Disposed;
    inner_->Dispose();
  }
  bool Disposed() const override { return inner_->Disposed(); }
  const Object* Underlying() const override { return inner_->Underlying(); }

  const ObjectRef& Inner() const { return inner_; }

  // Removes one wrapper layer; null and other objects pass through unchanged.
  static ObjectRef Plain(ObjectRef o) {
    if (auto* c = dynamic_cast<CountingObject*>(o.get())) return c->inner_;
    return o;
  }
  static Value Plain(Value v) {
    if (auto o = std::get_if<ObjectRef>(&v)) return Plain(*o);
    return v;
  }

 private:
  ObjectRef inner_;
  // Shared, so a wrapper that outlives its compositor can still count.
  std::shared_ptr<CountingCompositor::Counts> counts_;
};

}  // namespace

// Counts visuals ever created: disposing of one does not lower Created.
std::size_t CountingCompositor::Counts::Visuals() const {
  return Of(ObjectKind::ContainerVisual) + Of(ObjectKind::SpriteVisual) +
         Of(ObjectKind::ShapeVisual) + Of(ObjectKind::LayerVisual);
}

ObjectRef CountingCompositor::Wrap(ObjectRef inner) {
  if (!inner) return inner;
  // The kind is read before `inner` is moved into the wrapper below.
  ++counts_->Created[inner->Kind()];
  return std::make_shared<CountingObject>(std::move(inner), counts_);
}

ObjectRef CountingCompositor::Create(ObjectKind kind) {
  return Wrap(inner_.Create(kind));
}

ObjectRef CountingCompositor::CreateEffectFactory(EffectRef effect,
                                                  std::vector<std::string> animatable) {
  return Wrap(inner_.CreateEffectFactory(std::move(effect), std::move(animatable)));
}

ObjectRef CountingCompositor::CreateEffectBrush(const ObjectRef& factory) {
  // The inner compositor gets back the factory it made, not the wrapper.
  return Wrap(inner_.CreateEffectBrush(CountingObject::Plain(factory)));
}

}  // namespace oskel::rig::comp
