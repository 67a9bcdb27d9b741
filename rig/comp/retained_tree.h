#pragma once
// Our compositor: a retained tree of composition objects that keeps static
// values and running animations and answers, for any time t, what each
// property shows, whether anything still moves and when the next change is
// due. Renderers read it through `RetainedObject`; tests read its text dump.

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rig/comp/composition.h"
#include "rig/comp/expression.h"
#include "rig/comp/name_table.h"

namespace oskel::rig::comp {

class RetainedCompositor;
struct TimedWalk;

class RetainedObject final : public Object, public std::enable_shared_from_this<RetainedObject> {
 public:
  RetainedObject(RetainedCompositor& owner, ObjectKind kind);
  ~RetainedObject() override;
  // It knows itself by its address (`RetainedSelf`).
  RetainedObject(const RetainedObject&) = delete;
  RetainedObject& operator=(const RetainedObject&) = delete;

  ObjectKind Kind() const override { return kind_; }
  void Set(std::string_view name, Value value) override;
  Value Get(std::string_view name) const override;
  void StartAnimation(std::string_view name, AnimationRef animation,
                      ObjectRef controller = {}) override;
  void StopAnimation(std::string_view name) override;
  void SetImplicitAnimations(
      std::shared_ptr<const ImplicitAnimationCollection> animations) override;
  void InsertAtTop(ObjectRef child) override;
  void InsertAtBottom(ObjectRef child) override;
  void InsertAbove(ObjectRef child, const ObjectRef& sibling) override;
  void Remove(const ObjectRef& child) override;
  void RemoveAll() override;
  std::vector<ObjectRef> Children() const override { return items_; }
  Object* Parent() const override { return parent_; }
  void Dispose() override;
  bool Disposed() const override { return disposed_; }

  // What the property shows at time t: its animation's value, else its
  // static value. A vector's component ("Offset.Y") animates on its own and
  // overrides that part of the vector.
  Value Current(std::string_view name, double t) const;
  // The same, read where it is kept (the static value, what its animation
  // keeps for t), else worked out into `scratch`, made for it; it holds
  // while the tree does not change and `scratch` lives.
  const Value& CurrentIn(std::string_view name, double t, std::optional<Value>& scratch) const;
  double ScalarAt(std::string_view name, double t, double fallback) const;
  Vector2 Vector2At(std::string_view name, double t, Vector2 fallback = {}) const;
  Vector3 Vector3At(std::string_view name, double t, Vector3 fallback = {}) const;
  Color ColorAt(std::string_view name, double t, Color fallback = {}) const;
  bool BoolAt(std::string_view name, double t, bool fallback) const;
  std::int32_t IntAt(std::string_view name, double t, std::int32_t fallback) const;
  ObjectRef ObjectAt(std::string_view name, double t) const;
  // The retained object that `ObjectAt` gives, seen through `AsRetained`,
  // without taking a share of it: the renderer asks each visual and shape
  // for its brushes, clip, shadow and geometry at every frame. It lives as
  // long as what holds it (the property's value or its animation).
  const RetainedObject* RetainedAt(std::string_view name, double t) const;

  const std::vector<ObjectRef>& Items() const { return items_; }
  bool Animated(std::string_view name) const { return running_.find(name) != running_.end(); }
  bool Animates() const { return running_.begin() != running_.end(); }
  // The animation running on a property, or none.
  AnimationRef AnimationOf(std::string_view name) const {
    auto it = running_.find(name);
    return it == running_.end() ? nullptr : it->second.Anim;
  }
  std::vector<std::string> AnimatedNames() const;
  std::vector<std::string> PropertyNames() const;

  // Effect factories and effect brushes.
  EffectRef Effect() const { return effect_; }
  const std::vector<std::string>& Animatable() const { return animatable_; }
  void SetEffect(EffectRef effect, std::vector<std::string> animatable);

  // Whether an animation of this object runs at t, and the earliest later
  // time at which one starts or ends (infinity when none).
  void Motion(double t, bool& animating, double& nextChange) const;
  // Objects this one refers to: values, animation parameters, controllers.
  std::vector<ObjectRef> References() const;
  template <class Visit>
  void ForEachReference(Visit&& visit) const;
  // Whether an animation here runs on its own clock (not an expression, not
  // under a controller): only those make `Motion` report anything.
  bool Timed() const;
  // What its running animations show at t, as a hash.
  std::uint64_t ShownDigest(double t) const;

  // A note that a renderer keeps of what it worked out from this object's
  // own values at time t, under a tag of its own. It holds while the object
  // does not change (`ChangedAt` stays); on an object with running
  // animations, which reads differently at each time, it holds only for
  // that same t while nothing in its compositor changes (its `Version`
  // stays), as what an animation shows is kept: a frame reads a moving
  // visual several times at one t.
  template <class T>
  const T* Note(const void* tag, double t) const {
    if (!note_ || noteTag_ != tag || noteAt_ != changed_) return nullptr;
    if (noteTimed_ && (noteT_ != t || noteVersion_ != VersionOfOwner())) return nullptr;
    return static_cast<const T*>(note_.get());
  }
  void SetNote(const void* tag, double t, std::shared_ptr<const void> note) const {
    note_ = std::move(note);
    Noted(tag, t);
  }
  // The same for a note of type T, written over the one kept under the same
  // tag (a tag names one type) when nothing else holds it: a moving object
  // is noted anew at every frame, without an allocation.
  template <class T>
  void WriteNote(const void* tag, double t, const T& note) const {
    if (note_ && noteTag_ == tag && note_.use_count() == 1)
      *static_cast<T*>(const_cast<void*>(note_.get())) = note;
    else
      note_ = std::make_shared<T>(note);
    Noted(tag, t);
  }

  RetainedCompositor& Owner() const { return owner_; }
  // How many retained objects, of any compositor on any thread, have gone so
  // far: what keeps weak references to them need look for expired ones only
  // once this grew.
  static std::uint64_t Gone();
  // The compositor's count of changes at this object's last change.
  std::uint64_t ChangedAt() const { return changed_; }
  // What a walk goes on to from here: the retained objects it holds as
  // children, then those its values and animations refer to; and whether
  // any or a timed animation runs here. Worked out again only after it
  // changed: a frame walks every part of every character after any change
  // anywhere, and most parts stand as they were.
  struct WalkEdges {
    std::vector<const RetainedObject*> Next;
    std::size_t Children = 0;  // the first of `Next`
    bool Timed = false, Animates = false;
  };
  const WalkEdges& EdgesToWalk() const {
    if (edgesAt_ != changed_) NoteEdges();
    return edges_;
  }
  // Marks the object as reached by walk number `walk`; false when it already was.
  bool Reach(std::uint64_t walk) const {
    if (walked_ == walk) return false;
    walked_ = walk;
    return true;
  }

 private:
  // Stamps the note just kept with what it holds for.
  void Noted(const void* tag, double t) const {
    noteTag_ = tag;
    noteAt_ = changed_;
    noteTimed_ = Animates();
    noteT_ = t;
    noteVersion_ = noteTimed_ ? VersionOfOwner() : 0;
  }

  struct Running {
    AnimationRef Anim;
    std::shared_ptr<const Expression> Expr;
    std::vector<std::shared_ptr<const Expression>>
        KeyExpressions;  // one per key, null for value keys
    // The parameters the expressions name, found once when the animation starts.
    std::vector<const Value*> Bound;
    std::vector<std::vector<const Value*>> KeyBound;  // one per key
    ObjectRef Controller;
    int Axis = -1;             // the component it animates ("Offset.Y" → 1), or -1
    std::size_t NameHash = 0;  // of its property's name, for `ShownDigest`
    double Start = 0;
    Value Starting;
    Value Final;
    // The value last worked out, for the time and the compositor version it
    // was worked out at: a frame reads the same animated property (a clock,
    // a controller's progress, a property set's part) many times, and the
    // tree cannot change while it draws. `MemoReach` is how many reads deep
    // working it out went, so a read from deeper still meets the cycle limit
    // as it would without the memo.
    mutable bool MemoSet = false;
    mutable double MemoT = 0;
    mutable std::uint64_t MemoVersion = 0;
    mutable int MemoReach = 0;
    mutable Value Memo;
    // An expression's last value, worked out while the object stood at
    // `At` from the properties it read then: while they show the same, it
    // shows the same, at any time. Made for expressions alone, at their
    // first read: most animations run on keys, and a cast runs thousands.
    struct Follow {
      bool Set = false;
      bool Busy = false;  // being checked or worked out: a cycle reads it again
      std::uint64_t At = 0;
      std::vector<Expression::PropertyRead> Reads;
      Value Shown;
    };
    mutable std::unique_ptr<Follow> Followed;
  };

  using RunningAt = NameTable<Running>::const_iterator;
  // What the property shows at t, read in place: its static value or what
  // its animation keeps, else `scratch` holding the worked-out one. `run` is
  // its animation, found once by the caller. A frame reads each property of
  // a moving visual several times at one t, and copies none of them.
  const Value& Shown(RunningAt run, std::string_view name, double t, Value& scratch) const;
  // What the property shows where it lies ready, with nothing to work out:
  // its static value, or what its animation keeps for t; null otherwise.
  // Most reads end here, without a place made for a value.
  const Value* Ready(RunningAt run, std::string_view name, double t) const;
  // `read` of what the property shows.
  template <class Read>
  auto ReadShown(std::string_view name, double t, Read read) const;
  template <class Read>
  auto ReadWorkedOut(RunningAt run, std::string_view name, double t, Read read) const;
  // The same where a component animates on its own or is read on its own.
  const Value& ShownInParts(RunningAt run, std::string_view name, double t, Value& scratch) const;
  // What its animation shows, kept for the time (or in `scratch` when it met
  // the cycle limit).
  const Value& Own(const Running& r, std::string_view name, double t, Value& scratch) const;
  // The static value, or none.
  const Value& Kept(std::string_view name) const;
  template <class T>
  T ShownAs(std::string_view name, double t, T fallback) const;
  Value AnimatedValue(const Running& r, std::string_view name, double t) const;
  Value KeyValue(const Running& r, std::size_t key, std::string_view name, double t) const;
  Value Evaluated(const Expression& expr, const std::vector<const Value*>& bound, const Running& r,
                  std::string_view name, double t,
                  std::vector<Expression::PropertyRead>* noted = nullptr) const;
  // An expression animation's value at t, worked out again only when what
  // it reads shows something else.
  Value Following(const Running& r, std::string_view name, double t) const;
  double ProgressAt(const Running& r, double t, bool& finished) const;
  void Detach(const ObjectRef& child);
  void Adopt(ObjectRef child, const ObjectRef& below);
  void Start(std::string_view name, AnimationRef animation, ObjectRef controller, Value starting,
             Value final);
  void Changed();
  void NoteEdges() const;
  std::uint64_t VersionOfOwner() const;

  RetainedCompositor& owner_;
  ObjectKind kind_;
  bool disposed_ = false;
  bool components_ = false;  // a component animation ever ran here
  std::uint64_t changed_ = 0;
  mutable std::uint64_t walked_ = 0;
  // `EdgesToWalk` as worked out at change `edgesAt_` (never, at first).
  mutable WalkEdges edges_;
  mutable std::uint64_t edgesAt_ = std::numeric_limits<std::uint64_t>::max();
  mutable std::shared_ptr<const void> note_;
  mutable const void* noteTag_ = nullptr;
  mutable std::uint64_t noteAt_ = 0;
  mutable bool noteTimed_ = false;
  mutable double noteT_ = 0;
  mutable std::uint64_t noteVersion_ = 0;
  Object* parent_ = nullptr;
  NameTable<Value> values_;
  NameTable<Running> running_;
  std::shared_ptr<const ImplicitAnimationCollection> implicit_;
  std::vector<ObjectRef> items_;
  EffectRef effect_;
  std::vector<std::string> animatable_;
  // The last walk from this object as a root: a frame asks after the same
  // roots again and again, and finds it here without a lookup.
  mutable std::unique_ptr<TimedWalk> walk_;
  friend const TimedWalk& WalkFrom(const RetainedObject& root);
};

class RetainedCompositor final : public Compositor {
 public:
  // Time is what `SetTime` last gave (0 at first), or what the clock that
  // it follows says.
  RetainedCompositor() = default;

  double Now() const override { return clock_ ? clock_() : now_; }
  void SetTime(double t) { now_ = t; }
  // Animations then start at the time that `clock` gives when they are
  // started: a tree drawn at that clock's times shows them from their start.
  void FollowClock(std::function<double()> clock) { clock_ = std::move(clock); }

  ObjectRef Create(ObjectKind kind) override;
  ObjectRef CreateEffectFactory(EffectRef effect, std::vector<std::string> animatable) override;
  ObjectRef CreateEffectBrush(const ObjectRef& factory) override;

  struct MotionReport {
    bool Animating = false;
    double NextChange = std::numeric_limits<double>::infinity();
    // An animation runs on something drawn, not only on a property set
    // (whose time shows only through the animations that follow it).
    bool Free = false;
  };
  // Over everything reachable from `root`.
  MotionReport Motion(const Object& root, double t) const;
  // A hash of what everything reachable from `root` shows at t: a tree with
  // the same digest at two times shows the same at both. Trees that reach
  // another compositor's objects get a digest no other call gives.
  std::uint64_t Digest(const Object& root, double t) const;
  // The latest `ChangedAt` of everything reachable from `root`: what is
  // drawn from it is still good while this stays. Objects of another
  // compositor count their own changes: reaching one gives the largest count.
  std::uint64_t LatestChange(const Object& root) const;
  // Whether an animation of any kind (clocked, an expression, one under a
  // controller) runs on anything reachable from `root`: without one, what
  // it shows changes only with `LatestChange`.
  bool AnyAnimation(const Object& root) const;

  // One line per object, children indented; properties sorted by name with
  // the values they show at t, animated ones marked with "~".
  static std::string Dump(const Object& root, double t);

  std::size_t Created() const { return created_; }
  // Counts every change to any object of this compositor (values, animations,
  // children): a picture drawn from a part that did not move is still good
  // while the count stays.
  std::uint64_t Version() const { return version_; }
  void Touch() { ++version_; }

 private:
  double now_ = 0;
  std::function<double()> clock_;
  std::uint64_t version_ = 0;
  std::size_t created_ = 0;
};

// The retained object behind `object`, looking through decorators; null
// when it is not one of ours. Inline: the renderer asks it of every child,
// brush and shape of every frame.
inline const RetainedObject* AsRetained(const Object* object) {
  return object ? object->RetainedSelf() : nullptr;
}
inline const RetainedObject* AsRetained(const ObjectRef& object) {
  return AsRetained(object.get());
}

template <class Visit>
void RetainedObject::ForEachReference(Visit&& visit) const {
  for (const auto& [_, v] : values_)
    if (auto o = std::get_if<ObjectRef>(&v); o && *o) visit(*o);
  for (const auto& [_, r] : running_) {
    if (r.Controller) visit(r.Controller);
    for (const auto& [__, v] : r.Anim->Parameters)
      if (auto o = std::get_if<ObjectRef>(&v); o && *o) visit(*o);
  }
}

}  // namespace oskel::rig::comp
