#include "rig/comp/retained_tree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <type_traits>
#include <typeinfo>

#include "base/hash.h"
#include "base/per_thread.h"
#include "rig/comp/rounded_byte.h"

namespace oskel::rig::comp {

// What a walk from a root found: the objects with a timed animation and
// the latest change among everything reached. A frame asks the whole tree,
// and every effect brush it draws asks its own part, whether anything moves
// or changed; between changes to the tree only the time differs. The walk
// is kept by the root while its compositor's count of changes stays: every
// edge of the walk (children, values, controllers) and every animation
// started or stopped is such a change. Walks that reach another
// compositor's objects are not kept, as that one counts its own.
struct TimedWalk {
  std::uint64_t Version = 0;
  std::uint64_t Latest = 0;
  std::vector<const RetainedObject*> Timed;
  std::vector<const RetainedObject*> Animated;  // every object with a running animation
  // Everything reached, in the order the walk met it: each object after one
  // that holds it (as a child, a value, a controller or an animation's
  // parameter). Every change that adds or drops a reference, a value or an
  // animation marks the object changed.
  std::vector<const RetainedObject*> Reached;
};

namespace {

// Expressions that read properties which are themselves driven by
// expressions stop following the chain this deep (a cycle, in practice).
constexpr int kReadDepthLimit = 32;
thread_local int readDepth = 0;
// The deepest read of the value being worked out, and how often a read met
// the limit: a value that met it depends on the depth it was read at and is
// not kept.
thread_local int deepestRead = 0;
thread_local std::uint64_t cycleBreaks = 0;

// What a property that holds nothing shows.
const Value kNone;

struct DepthGuard {
  DepthGuard() {
    if (++readDepth > kReadDepthLimit) {
      --readDepth;
      ++cycleBreaks;
      throw ExpressionError("expression: properties refer to each other in a cycle");
    }
    deepestRead = std::max(deepestRead, readDepth);
  }
  ~DepthGuard() { --readDepth; }
};

// Measures how deep the reads under it go, from the depth it starts at.
struct ReachProbe {
  int Outer = deepestRead;
  ReachProbe() { deepestRead = readDepth; }
  int Reach() const { return deepestRead - readDepth; }
  ~ReachProbe() { deepestRead = std::max(Outer, deepestRead); }
};

// Parsed expressions by text: the island's glides start the same few
// expressions on many properties every tick.
std::shared_ptr<const Expression> ParsedExpression(const std::string& text) {
  constexpr std::size_t kKept = 256;
  auto& parsed =
      base::PerThread<struct ParsedExpressions,
                      std::map<std::string, std::shared_ptr<const Expression>, std::less<>>>();
  if (auto it = parsed.find(text); it != parsed.end()) return it->second;
  auto result = Expression::Parse(text);
  if (!result) throw ExpressionError(result.error().message);
  if (parsed.size() >= kKept) parsed.clear();
  parsed.emplace(text, *result);
  return *result;
}

float Mix(float a, float b, double e) {
  return static_cast<float>(a + (b - a) * e);
}

std::uint8_t MixByte(std::uint8_t a, std::uint8_t b, double e) {
  return RoundedByte(a + (b - a) * e);
}

// Blends two key values; kinds that cannot blend jump at the end of the span.
Value Blend(const Value& a, const Value& b, double e) {
  if (a.index() != b.index()) return e >= 1 ? b : a;
  if (auto x = std::get_if<double>(&a)) return *x + (std::get<double>(b) - *x) * e;
  auto vec = [&](auto va, auto vb) {
    using V = decltype(va);
    V r;
    float* o = &r.X;
    const float* p = &va.X;
    const float* q = &vb.X;
    for (std::size_t i = 0; i < sizeof(V) / sizeof(float); ++i) o[i] = Mix(p[i], q[i], e);
    return r;
  };
  if (auto x = std::get_if<Vector2>(&a)) return vec(*x, std::get<Vector2>(b));
  if (auto x = std::get_if<Vector3>(&a)) return vec(*x, std::get<Vector3>(b));
  if (auto x = std::get_if<Vector4>(&a)) return vec(*x, std::get<Vector4>(b));
  if (auto x = std::get_if<Quaternion>(&a)) {
    Quaternion q = vec(*x, std::get<Quaternion>(b));
    float n = std::sqrt(q.X * q.X + q.Y * q.Y + q.Z * q.Z + q.W * q.W);
    if (n > 0) q = {q.X / n, q.Y / n, q.Z / n, q.W / n};
    return q;
  }
  if (auto x = std::get_if<Color>(&a)) {
    const Color& y = std::get<Color>(b);
    return Color{MixByte(x->A, y.A, e), MixByte(x->R, y.R, e), MixByte(x->G, y.G, e),
                 MixByte(x->B, y.B, e)};
  }
  if (auto x = std::get_if<Matrix3x2>(&a)) {
    const Matrix3x2& y = std::get<Matrix3x2>(b);
    return Matrix3x2{Mix(x->M11, y.M11, e), Mix(x->M12, y.M12, e), Mix(x->M21, y.M21, e),
                     Mix(x->M22, y.M22, e), Mix(x->M31, y.M31, e), Mix(x->M32, y.M32, e)};
  }
  return e >= 1 ? b : a;
}

ObjectRef Inner(const ObjectRef& o) {
  if (!o) return o;
  const Object* u = o->Underlying();
  if (u == o.get()) return o;
  // A decorator: find the shared owner of the object it stands for.
  auto* r = dynamic_cast<const RetainedObject*>(u);
  return r ? const_cast<RetainedObject*>(r)->shared_from_this() : o;
}

Value Unwrapped(Value v) {
  if (auto o = std::get_if<ObjectRef>(&v)) return Inner(*o);
  return v;
}

// "Offset.Y" → ("Offset", 1); names without a component suffix → (name, -1).
std::pair<std::string_view, int> SplitComponent(std::string_view name) {
  constexpr std::string_view kAxes = "XYZW";
  std::size_t i =
      name.size() < 3 || name[name.size() - 2] != '.' ? kAxes.npos : kAxes.find(name.back());
  if (i == kAxes.npos) return {name, -1};
  return {name.substr(0, name.size() - 2), static_cast<int>(i)};
}

// The axis of a component's name ("Offset.Y" → 1), or -1.
int ComponentAxis(std::string_view name) {
  if (name.size() < 3 || name[name.size() - 2] != '.') return -1;
  switch (name.back()) {
    case 'X':
      return 0;
    case 'Y':
      return 1;
    case 'Z':
      return 2;
    case 'W':
      return 3;
    default:
      return -1;
  }
}

// The vector's component i as a scalar, or none when it has no such component.
Value ComponentOf(const Value& v, int i) {
  auto pick = [&](const auto& vec, int n) -> Value {
    if (i >= n) return Value{};
    return static_cast<double>((&vec.X)[i]);
  };
  if (auto x = std::get_if<Vector2>(&v)) return pick(*x, 2);
  if (auto x = std::get_if<Vector3>(&v)) return pick(*x, 3);
  if (auto x = std::get_if<Vector4>(&v)) return pick(*x, 4);
  return Value{};
}

// The vector with component i replaced; a vector property never set counts as zero.
Value WithComponent(Value v, int i, double c) {
  auto put = [&](auto vec, int n) -> Value {
    if (i < n) (&vec.X)[i] = static_cast<float>(c);
    return vec;
  };
  if (auto x = std::get_if<Vector2>(&v)) return put(*x, 2);
  if (auto x = std::get_if<Vector4>(&v)) return put(*x, 4);
  if (auto x = std::get_if<Vector3>(&v)) return put(*x, 3);
  return put(Vector3{}, 3);
}

}  // namespace

RetainedObject::RetainedObject(RetainedCompositor& owner, ObjectKind kind)
    : owner_(owner), kind_(kind) {
  SetRetainedSelf(this);
}

namespace {
std::atomic<std::uint64_t> gone{0};
}  // namespace

std::uint64_t RetainedObject::Gone() {
  return gone.load();
}

RetainedObject::~RetainedObject() {
  // Its weak references expired as its last owner let go, just before this.
  ++gone;
  for (auto& c : items_)
    if (auto* r = dynamic_cast<RetainedObject*>(c.get())) r->parent_ = nullptr;
}

void RetainedObject::Set(std::string_view name, Value value) {
  Changed();
  if (disposed_) return;
  value = Unwrapped(std::move(value));
  if (auto [base, i] = SplitComponent(name); i >= 0) {
    if (auto d = std::get_if<double>(&value)) {
      values_[std::string(base)] = WithComponent(Get(base), i, *d);
      return;
    }
  }
  // A key-frame animation that has run its course holds its last value only
  // until the property is set again; one still running lands on the value
  // set now ("this.FinalValue") rather than on the one it started for.
  auto settle = [&](const std::string& animated, bool whole) {
    auto run = running_.find(animated);
    if (run == running_.end() || run->second.Anim->Kind != AnimationKind::KeyFrame) return;
    bool finished = false;
    (void)ProgressAt(run->second, owner_.Now(), finished);
    if (finished)
      running_.erase(run);
    else if (whole)
      run->second.Final = value;
  };
  settle(std::string(name), true);
  if (components_)
    for (const char* part : {".X", ".Y", ".Z", ".W"}) settle(std::string(name) + part, false);
  if (implicit_) {
    auto it = implicit_->find(name);
    if (it != implicit_->end() && it->second) {
      double now = owner_.Now();
      Value starting = Current(name, now);
      std::string target = it->second->Target.empty() ? std::string(name) : it->second->Target;
      values_[std::string(name)] = value;
      Start(target, it->second, {}, std::move(starting), std::move(value));
      return;
    }
  }
  values_[std::string(name)] = std::move(value);
}

Value RetainedObject::Get(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? Value{} : it->second;
}

void RetainedObject::Start(std::string_view name, AnimationRef animation, ObjectRef controller,
                           Value starting, Value final) {
  Changed();
  Running r;
  if (animation->Kind == AnimationKind::Expression) {
    r.Expr = ParsedExpression(animation->Expression);
    r.Bound = r.Expr->Bind(animation->Parameters);
  } else {
    for (const auto& k : animation->Keys) {
      r.KeyExpressions.push_back(k.Expression.empty() ? nullptr : ParsedExpression(k.Expression));
      r.KeyBound.push_back(r.KeyExpressions.back()
                               ? r.KeyExpressions.back()->Bind(animation->Parameters)
                               : std::vector<const Value*>{});
    }
  }
  r.Anim = std::move(animation);
  r.Controller = Inner(controller);
  r.Start = owner_.Now();
  r.Starting = std::move(starting);
  r.Final = std::move(final);
  r.Axis = ComponentAxis(name);
  if (r.Axis >= 0) components_ = true;
  r.NameHash = std::hash<std::string_view>{}(name);
  running_[std::string(name)] = std::move(r);
}

void RetainedObject::StartAnimation(std::string_view name, AnimationRef animation,
                                    ObjectRef controller) {
  if (disposed_ || !animation) return;
  Value starting = Current(name, owner_.Now());
  Start(name, std::move(animation), std::move(controller), starting, starting);
}

void RetainedObject::StopAnimation(std::string_view name) {
  Changed();
  auto it = running_.find(name);
  if (it == running_.end()) return;
  Value shown = Current(name, owner_.Now());
  running_.erase(it);
  Set(name, std::move(shown));
}

void RetainedObject::SetEffect(EffectRef effect, std::vector<std::string> animatable) {
  Changed();
  effect_ = std::move(effect);
  animatable_ = std::move(animatable);
}

void RetainedObject::SetImplicitAnimations(
    std::shared_ptr<const ImplicitAnimationCollection> animations) {
  Changed();
  if (!disposed_) implicit_ = std::move(animations);
}

std::uint64_t RetainedObject::VersionOfOwner() const {
  return owner_.Version();
}

void RetainedObject::Changed() {
  owner_.Touch();
  changed_ = owner_.Version();
}

void RetainedObject::Detach(const ObjectRef& child) {
  auto* c = dynamic_cast<RetainedObject*>(child.get());
  if (c && c->parent_) {
    auto* p = static_cast<RetainedObject*>(c->parent_);
    p->Changed();
    auto& v = p->items_;
    v.erase(std::remove(v.begin(), v.end(), child), v.end());
    c->parent_ = nullptr;
  }
}

// Takes the child from its old parent and puts it just above `below`, or at
// the top when there is no such child.
void RetainedObject::Adopt(ObjectRef child, const ObjectRef& below) {
  Changed();
  child = Inner(child);
  if (disposed_ || !child || child.get() == this) return;
  Detach(child);
  if (auto* c = dynamic_cast<RetainedObject*>(child.get())) c->parent_ = this;
  auto it = below ? std::find(items_.begin(), items_.end(), below) : items_.end();
  items_.insert(it == items_.end() ? items_.end() : it + 1, std::move(child));
}

void RetainedObject::InsertAtTop(ObjectRef child) {
  Adopt(std::move(child), nullptr);
}

void RetainedObject::InsertAtBottom(ObjectRef child) {
  Changed();
  child = Inner(child);
  if (disposed_ || !child || child.get() == this) return;
  Detach(child);
  if (auto* c = dynamic_cast<RetainedObject*>(child.get())) c->parent_ = this;
  items_.insert(items_.begin(), std::move(child));
}

void RetainedObject::InsertAbove(ObjectRef child, const ObjectRef& sibling) {
  Adopt(std::move(child), Inner(sibling));
}

void RetainedObject::Remove(const ObjectRef& child) {
  Changed();
  ObjectRef c = Inner(child);
  auto it = std::find(items_.begin(), items_.end(), c);
  if (it == items_.end()) return;
  if (auto* r = dynamic_cast<RetainedObject*>(c.get())) r->parent_ = nullptr;
  items_.erase(it);
}

void RetainedObject::RemoveAll() {
  Changed();
  for (auto& c : items_)
    if (auto* r = dynamic_cast<RetainedObject*>(c.get())) r->parent_ = nullptr;
  items_.clear();
}

void RetainedObject::Dispose() {
  Changed();
  if (disposed_) return;
  disposed_ = true;
  if (parent_) {
    auto* p = static_cast<RetainedObject*>(parent_);
    auto self = shared_from_this();
    p->Remove(self);
  }
  RemoveAll();
  running_.clear();
  values_.clear();
  implicit_.reset();
  effect_.reset();
}

double RetainedObject::ProgressAt(const Running& r, double t, bool& finished) const {
  finished = false;
  const Animation& a = *r.Anim;
  if (r.Controller) {
    auto* c = AsRetained(r.Controller);
    double p = c ? c->ScalarAt(prop::Progress, t, 0) : 0;
    return std::clamp(std::isfinite(p) ? p : 0, 0.0, 1.0);
  }
  double local = t - r.Start - a.DelayTime;
  if (local < 0) return 0;
  if (!(a.Duration > 0)) {
    finished = a.Iteration == IterationBehavior::Count;
    return 1;
  }
  if (a.Iteration == IterationBehavior::Count &&
      local >= a.Duration * std::max(1, a.IterationCount)) {
    finished = true;
    return 1;
  }
  return std::fmod(local, a.Duration) / a.Duration;
}

Value RetainedObject::Evaluated(const Expression& expr, const std::vector<const Value*>& bound,
                                const Running& r, std::string_view name, double t,
                                std::vector<Expression::PropertyRead>* noted) const {
  Expression::Context cx;
  cx.Parameters = &r.Anim->Parameters;
  cx.Bound = &bound;
  cx.PropertyAt = [](const Object& o, std::string_view n, double at,
                     std::optional<Value>& scratch) -> const Value& {
    auto* ro = AsRetained(&o);
    return ro ? ro->CurrentIn(n, at, scratch) : kNone;
  };
  cx.PropertyTime = t;
  cx.Noted = noted;
  cx.StartingAt = &r.Starting;
  cx.FinalAt = &r.Final;
  auto it = values_.find(name);
  cx.CurrentAt = it == values_.end() ? &cx.Current : &it->second;
  return expr.Evaluate(cx);
}

namespace {

// Whether two values are the same to the bit: what an expression works out
// from them is then the same (-0 and 0, or NaNs, may give other results).
bool SameBits(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, std::monostate>)
          return true;
        else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, PathRef> ||
                           std::is_same_v<T, ObjectRef> || std::is_same_v<T, Pixels>)
          return x == y;
        else
          return std::memcmp(&x, &y, sizeof(T)) == 0;
      },
      a);
}

}  // namespace

Value RetainedObject::Following(const Running& r, std::string_view name, double t) const {
  // The reads are made again in the order the last evaluation made them,
  // each only after the ones before showed the same (so that it reads only
  // what the evaluation would): the objects read live, held by the
  // animation's parameters or by a value read before.
  // Read again from within its own reads (a cycle), it is worked out plainly.
  if (!r.Followed) r.Followed = std::make_unique<Running::Follow>();
  Running::Follow& f = *r.Followed;
  if (f.Busy) return Evaluated(*r.Expr, r.Bound, r, name, t);
  struct Busy {
    bool& B;
    explicit Busy(bool& b) : B(b) { B = true; }
    ~Busy() { B = false; }
  } busy(f.Busy);
  if (f.Set && f.At == changed_) {
    bool same = true;
    for (const auto& read : f.Reads) {
      auto* of = AsRetained(read.Of);
      std::optional<Value> scratch;
      if (!of || !SameBits(of->CurrentIn(read.Name, t, scratch), read.Shown)) {
        same = false;
        break;
      }
    }
    if (same) return f.Shown;
  }
  f.Set = false;
  std::vector<Expression::PropertyRead> reads = std::move(f.Reads);
  reads.clear();
  const std::uint64_t breaks = cycleBreaks;
  Value v = Evaluated(*r.Expr, r.Bound, r, name, t, &reads);
  // A value that met the cycle limit depends on the depth it was read at.
  if (cycleBreaks == breaks) {
    f.Reads = std::move(reads);
    f.Shown = v;
    f.At = changed_;
    f.Set = true;
  }
  return v;
}

Value RetainedObject::KeyValue(const Running& r, std::size_t key, std::string_view name,
                               double t) const {
  const auto& expr = key < r.KeyExpressions.size() ? r.KeyExpressions[key] : nullptr;
  if (!expr) return r.Anim->Keys[key].KeyValue;
  return Evaluated(*expr, r.KeyBound[key], r, name, t);
}

Value RetainedObject::AnimatedValue(const Running& r, std::string_view name, double t) const {
  const Animation& a = *r.Anim;
  if (a.Kind == AnimationKind::Expression) return Following(r, name, t);
  if (a.Keys.empty()) return Get(name);
  bool finished = false;
  double p = ProgressAt(r, t, finished);
  if (finished && a.Stop == StopBehavior::SetToInitialValue) return r.Starting;
  // The key span that holds p; before the first key the animation blends
  // from the value it started from.
  std::size_t next = 0;
  while (next < a.Keys.size() && a.Keys[next].Progress <= p) ++next;
  if (next == a.Keys.size()) return KeyValue(r, next - 1, name, t);
  double p1 = a.Keys[next].Progress;
  double p0 = next == 0 ? 0 : a.Keys[next - 1].Progress;
  Value v0 = next == 0 ? r.Starting : KeyValue(r, next - 1, name, t);
  Value v1 = KeyValue(r, next, name, t);
  double f = p1 > p0 ? (p - p0) / (p1 - p0) : 1;
  const EasingRef& ease = a.Keys[next].Ease;
  double e = ease ? ease->Apply(f) : f;
  if (std::holds_alternative<std::monostate>(v0)) return v1;
  return Blend(v0, v1, e);
}

const Value* RetainedObject::Ready(RunningAt run, std::string_view name, double t) const {
  if (components_) return nullptr;
  if (run == running_.end()) return ComponentAxis(name) < 0 ? &Kept(name) : nullptr;
  const Running& r = run->second;
  // What it keeps for t, as `Own` would find it.
  if (r.MemoSet && r.MemoT == t && r.MemoVersion == owner_.Version() &&
      readDepth + 1 + r.MemoReach <= kReadDepthLimit) {
    deepestRead = std::max(deepestRead, readDepth + 1 + r.MemoReach);
    return &r.Memo;
  }
  return nullptr;
}

Value RetainedObject::Current(std::string_view name, double t) const {
  auto run = running_.find(name);
  if (const Value* v = Ready(run, name, t)) return *v;
  Value scratch;
  const Value& v = Shown(run, name, t, scratch);
  return &v == &scratch ? std::move(scratch) : v;
}

const Value& RetainedObject::Shown(RunningAt run, std::string_view name, double t,
                                   Value& scratch) const {
  // Most reads: a property animated as a whole, or not at all, on an object
  // where no component ever animated on its own.
  if (!components_) {
    if (run != running_.end()) return Own(run->second, name, t, scratch);
    if (ComponentAxis(name) < 0) return Kept(name);
  }
  return ShownInParts(run, name, t, scratch);
}

const Value& RetainedObject::ShownInParts(RunningAt run, std::string_view name, double t,
                                          Value& scratch) const {
  const int axis = ComponentAxis(name);
  // A component's own animation ("Offset.Y") overrides that part of the vector.
  if (axis >= 0 && run == running_.end()) {
    Value inner;
    std::string_view base = name.substr(0, name.size() - 2);
    scratch = ComponentOf(Shown(running_.find(base), base, t, inner), axis);
    return scratch;
  }
  const Value& own = run == running_.end() ? Kept(name) : Own(run->second, name, t, scratch);
  if (!components_ || axis >= 0) return own;
  if (!std::holds_alternative<Vector2>(own) && !std::holds_alternative<Vector3>(own) &&
      !std::holds_alternative<Vector4>(own))
    return own;
  // The animations of its components, found among the few running here
  // without spelling their names, and applied X to W.
  const std::pair<std::string, Running>* parts[4] = {};
  for (const auto& item : running_)
    if (item.second.Axis >= 0 && item.first.size() == name.size() + 2 &&
        std::string_view(item.first).starts_with(name))
      parts[item.second.Axis] = &item;
  const Value* v = &own;
  for (int c = 0; c < 4; ++c) {
    if (!parts[c]) continue;
    Value spare;
    const Value& part = Own(parts[c]->second, parts[c]->first, t, spare);
    if (auto d = std::get_if<double>(&part)) {
      if (v != &scratch) scratch = *v;
      scratch = WithComponent(std::move(scratch), c, *d);
      v = &scratch;
    }
  }
  return *v;
}

const Value& RetainedObject::Kept(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? kNone : it->second;
}

const Value& RetainedObject::Own(const Running& r, std::string_view name, double t,
                                 Value& scratch) const {
  // What it keeps for t, as the guard below would find it one read deeper.
  if (r.MemoSet && r.MemoT == t && r.MemoVersion == owner_.Version() &&
      readDepth + 1 + r.MemoReach <= kReadDepthLimit) {
    deepestRead = std::max(deepestRead, readDepth + 1 + r.MemoReach);
    return r.Memo;
  }
  DepthGuard guard;
  const std::uint64_t version = owner_.Version();
  if (r.MemoSet && r.MemoT == t && r.MemoVersion == version &&
      readDepth + r.MemoReach <= kReadDepthLimit) {
    deepestRead = std::max(deepestRead, readDepth + r.MemoReach);
    return r.Memo;
  }
  const std::uint64_t breaks = cycleBreaks;
  ReachProbe probe;
  Value v;
  try {
    v = AnimatedValue(r, name, t);
  } catch (const ExpressionError&) {
    // An expression that cannot be evaluated shows the static value, as a
    // platform compositor shows the last good one.
    v = Get(name);
  }
  if (cycleBreaks != breaks) return scratch = std::move(v);
  r.MemoSet = true;
  r.MemoT = t;
  r.MemoVersion = version;
  r.MemoReach = probe.Reach();
  r.Memo = std::move(v);
  return r.Memo;
}

const Value& RetainedObject::CurrentIn(std::string_view name, double t,
                                       std::optional<Value>& scratch) const {
  auto run = running_.find(name);
  if (const Value* v = Ready(run, name, t)) return *v;
  return Shown(run, name, t, scratch.emplace());
}

template <class Read>
auto RetainedObject::ReadShown(std::string_view name, double t, Read read) const {
  auto run = running_.find(name);
  if (const Value* v = Ready(run, name, t)) return read(*v);
  return ReadWorkedOut(run, name, t, read);
}

template <class Read>
[[gnu::noinline]] auto RetainedObject::ReadWorkedOut(RunningAt run, std::string_view name, double t,
                                                     Read read) const {
  Value scratch;
  return read(Shown(run, name, t, scratch));
}

template <class T>
T RetainedObject::ShownAs(std::string_view name, double t, T fallback) const {
  return ReadShown(name, t, [&](const Value& v) {
    auto p = std::get_if<T>(&v);
    return p ? *p : fallback;
  });
}

double RetainedObject::ScalarAt(std::string_view name, double t, double fallback) const {
  return ReadShown(name, t, [&](const Value& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int32_t>(&v)) return static_cast<double>(*i);
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return fallback;
  });
}
Vector2 RetainedObject::Vector2At(std::string_view name, double t, Vector2 fallback) const {
  return ShownAs(name, t, fallback);
}
Vector3 RetainedObject::Vector3At(std::string_view name, double t, Vector3 fallback) const {
  return ShownAs(name, t, fallback);
}
Color RetainedObject::ColorAt(std::string_view name, double t, Color fallback) const {
  return ShownAs(name, t, fallback);
}
bool RetainedObject::BoolAt(std::string_view name, double t, bool fallback) const {
  return ShownAs(name, t, fallback);
}
std::int32_t RetainedObject::IntAt(std::string_view name, double t, std::int32_t fallback) const {
  return ShownAs(name, t, fallback);
}
ObjectRef RetainedObject::ObjectAt(std::string_view name, double t) const {
  return ShownAs<ObjectRef>(name, t, nullptr);
}
const RetainedObject* RetainedObject::RetainedAt(std::string_view name, double t) const {
  return ReadShown(name, t, [](const Value& v) -> const RetainedObject* {
    auto o = std::get_if<ObjectRef>(&v);
    return o ? AsRetained(*o) : nullptr;
  });
}

std::vector<std::string> RetainedObject::AnimatedNames() const {
  std::vector<std::string> out;
  for (auto& [k, _] : running_) out.push_back(k);
  return out;
}

std::vector<std::string> RetainedObject::PropertyNames() const {
  std::set<std::string> names;
  for (auto& [k, _] : values_) names.insert(k);
  for (auto& [k, _] : running_) names.insert(k);
  return {names.begin(), names.end()};
}

void RetainedObject::Motion(double t, bool& animating, double& nextChange) const {
  for (const auto& [name, r] : running_) {
    const Animation& a = *r.Anim;
    if (a.Kind == AnimationKind::Expression || r.Controller)
      continue;  // they follow what they read
    double begin = r.Start + a.DelayTime;
    if (t < begin) {
      nextChange = std::min(nextChange, begin);
      continue;
    }
    if (a.Iteration == IterationBehavior::Forever && a.Duration > 0) {
      animating = true;
      continue;
    }
    double end = begin + (a.Duration > 0 ? a.Duration * std::max(1, a.IterationCount) : 0);
    if (t < end) animating = true;
  }
}

std::vector<ObjectRef> RetainedObject::References() const {
  std::vector<ObjectRef> out;
  ForEachReference([&](const ObjectRef& o) { out.push_back(Inner(o)); });
  return out;
}

void RetainedObject::NoteEdges() const {
  edges_.Next.clear();
  for (const auto& c : items_)
    if (auto* r = AsRetained(c)) edges_.Next.push_back(r);
  edges_.Children = edges_.Next.size();
  ForEachReference([&](const ObjectRef& o) {
    if (auto* r = AsRetained(o)) edges_.Next.push_back(r);
  });
  edges_.Timed = Timed();
  edges_.Animates = Animates();
  edgesAt_ = changed_;
}

bool RetainedObject::Timed() const {
  for (const auto& [_, r] : running_)
    if (r.Anim->Kind != AnimationKind::Expression && !r.Controller) return true;
  return false;
}

ObjectRef RetainedCompositor::Create(ObjectKind kind) {
  ++created_;
  auto o = std::make_shared<RetainedObject>(*this, kind);
  // The platform's defaults that the renderer and the dump rely on.
  if (IsVisual(kind)) {
    o->Set(prop::Opacity, 1.0);
    o->Set(prop::IsVisible, true);
  }
  return o;
}

ObjectRef RetainedCompositor::CreateEffectFactory(EffectRef effect,
                                                  std::vector<std::string> animatable) {
  auto f = std::static_pointer_cast<RetainedObject>(Create(ObjectKind::EffectFactory));
  f->SetEffect(std::move(effect), std::move(animatable));
  return f;
}

ObjectRef RetainedCompositor::CreateEffectBrush(const ObjectRef& factory) {
  auto b = std::static_pointer_cast<RetainedObject>(Create(ObjectKind::EffectBrush));
  if (auto* f = AsRetained(factory)) b->SetEffect(f->Effect(), f->Animatable());
  return b;
}

namespace {

// Whether nothing the walk reached changed since: then nothing new can be
// reached either, and the walk holds as it is, whatever else changed in the
// compositor (a character's scene built anew leaves the others' walks good).
// The objects are read in the order they were met, from the living root: an
// object is read only after the one that held it was found unchanged, so
// that one still holds it and it still lives. Nothing is locked or counted,
// which a walk over every part of every character each frame would feel.
bool StillHolds(const TimedWalk& walk) {
  for (const RetainedObject* o : walk.Reached)
    if (o->ChangedAt() > walk.Latest) return false;
  return true;
}

}  // namespace

namespace {

// A walk that meets a child holding children of its own takes that
// child's walk as the child keeps it, rather than walking its part again:
// after a change deep in one character, that character's part is walked
// again and every other part is only found unchanged. Deeper than this a
// walk goes on in one piece, so that a long chain of containers cannot
// run the stack dry.
constexpr std::size_t kPartDepthLimit = 32;

// The roots whose walks this thread is working out, the innermost last,
// and how often one of them was asked for again from within its own walk
// (a reference that leads back up the tree): the walks in between then
// walk in one piece, which reaches each object once whatever leads back.
std::vector<const RetainedObject*>& Walking() {
  return base::PerThread<struct WalkingTag, std::vector<const RetainedObject*>>();
}
thread_local std::uint64_t walkedBack = 0;
const TimedWalk kNoWalk;

// Numbered across threads, so that no two walks share a number.
std::uint64_t NextMark() {
  static std::atomic<std::uint64_t> marks{0};
  return ++marks;
}

// Walks from `root` into `walk`, each object once; with `parts`, a child
// that holds children is not walked but put there. False when it reached
// another compositor's objects.
bool WalkPart(const RetainedObject& root, TimedWalk& walk,
              std::vector<const RetainedObject*>* parts) {
  const RetainedCompositor& owner = root.Owner();
  bool ours = true;
  const std::uint64_t mark = NextMark();
  auto& todo = base::PerThread<struct WalkTodo, std::vector<const RetainedObject*>>();
  todo.assign(1, &root);
  while (!todo.empty()) {
    const RetainedObject* o = todo.back();
    todo.pop_back();
    if (!o->Reach(mark)) continue;
    ours = ours && &o->Owner() == &owner;
    walk.Latest = std::max(walk.Latest, o->ChangedAt());
    walk.Reached.push_back(o);
    const RetainedObject::WalkEdges& edges = o->EdgesToWalk();
    if (edges.Timed) walk.Timed.push_back(o);
    if (edges.Animates) walk.Animated.push_back(o);
    auto next = edges.Next.begin();
    if (parts)
      for (; next != edges.Next.begin() + edges.Children; ++next)
        ((*next)->Items().empty() ? todo : *parts).push_back(*next);
    todo.insert(todo.end(), next, edges.Next.end());
  }
  return ours;
}

}  // namespace

const TimedWalk& WalkFrom(const RetainedObject& root) {
  const RetainedCompositor& owner = root.Owner();
  // Asked for again from within its own walk: the walks in between take
  // the hint and walk in one piece.
  auto& walking = Walking();
  if (!walking.empty() && std::find(walking.begin(), walking.end(), &root) != walking.end()) {
    ++walkedBack;
    return kNoWalk;
  }
  if (TimedWalk* kept = root.walk_.get()) {
    if (kept->Version == owner.Version()) return *kept;
    if (StillHolds(*kept)) {
      kept->Version = owner.Version();
      return *kept;
    }
  }
  TimedWalk walk{owner.Version(), 0, {}, {}, {}};
  if (TimedWalk* kept = root.walk_.get()) {
    // Walked again, it reaches about as much as before: the lists start
    // with the room they had.
    for (auto [to, from] :
         {std::pair{&walk.Reached, &kept->Reached}, std::pair{&walk.Timed, &kept->Timed},
          std::pair{&walk.Animated, &kept->Animated}}) {
      *to = std::move(*from);
      to->clear();
    }
  }
  std::vector<const RetainedObject*> parts;
  bool ours = WalkPart(root, walk, walking.size() < kPartDepthLimit ? &parts : nullptr);
  if (ours && !parts.empty()) {
    const std::uint64_t back = walkedBack;
    // Each part's walk stays where its root keeps it while this goes on:
    // nothing changes the tree meanwhile, so a part met again (through a
    // reference from another part) is found as it was just walked.
    std::vector<const TimedWalk*> found;
    found.reserve(parts.size());
    walking.push_back(&root);
    for (const RetainedObject* p : parts) {
      const TimedWalk& w = WalkFrom(*p);
      found.push_back(&w);
      ours = ours && w.Latest != std::numeric_limits<std::uint64_t>::max();
    }
    walking.pop_back();
    if (!ours || walkedBack != back) {
      walk.Latest = 0;
      for (auto* list : {&walk.Reached, &walk.Timed, &walk.Animated}) list->clear();
      ours = WalkPart(root, walk, nullptr);
    } else {
      // Everything the parts reached, after what this walk did: a part's
      // root comes after its parent, which this walk reached, and each
      // part lists its own in an order `StillHolds` can read. An object
      // two parts reach is listed twice there, which costs a read; it is
      // asked after its motion and digest once.
      for (const TimedWalk* w : found) {
        walk.Latest = std::max(walk.Latest, w->Latest);
        walk.Reached.insert(walk.Reached.end(), w->Reached.begin(), w->Reached.end());
      }
      for (auto* list : {&walk.Timed, &walk.Animated}) {
        const std::uint64_t mark = NextMark();
        for (const RetainedObject* o : *list) o->Reach(mark);
        for (const TimedWalk* w : found)
          for (const RetainedObject* o : list == &walk.Timed ? w->Timed : w->Animated)
            if (o->Reach(mark)) list->push_back(o);
      }
    }
  }
  if (!ours) {
    root.walk_.reset();
    auto& unkept = base::PerThread<struct UnkeptWalk, TimedWalk>();
    walk.Latest = std::numeric_limits<std::uint64_t>::max();
    unkept = std::move(walk);
    return unkept;
  }
  if (!root.walk_) root.walk_ = std::make_unique<TimedWalk>();
  *root.walk_ = std::move(walk);
  return *root.walk_;
}

RetainedCompositor::MotionReport RetainedCompositor::Motion(const Object& root, double t) const {
  MotionReport report;
  if (auto* r = AsRetained(&root))
    for (const RetainedObject* o : WalkFrom(*r).Timed) {
      bool animating = false;
      o->Motion(t, animating, report.NextChange);
      report.Animating = report.Animating || animating;
      report.Free = report.Free || (animating && o->Kind() != ObjectKind::PropertySet);
    }
  if (report.Animating) report.NextChange = t;
  return report;
}

namespace {

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// Eight bytes at a step: every moving object's transforms and colours are
// hashed at every frame, a byte at a time sixty-four steps for a matrix.
template <class T>
std::uint64_t BytesHash(const T& v) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  std::uint64_t h = 0xCBF29CE484222325ull ^ sizeof(T);
  for (std::size_t i = 0; i < sizeof(T); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, std::min<std::size_t>(8, sizeof(T) - i));
    h = base::mix64(h ^ word);
  }
  return h;
}

std::uint64_t ValueHash(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::uint64_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return 0;
        else if constexpr (std::is_same_v<T, std::string>)
          return std::hash<std::string>{}(x);
        else if constexpr (std::is_same_v<T, Pixels>)
          return reinterpret_cast<std::uintptr_t>(x.Bgra.get());
        else if constexpr (std::is_same_v<T, PathRef> || std::is_same_v<T, ObjectRef>)
          return reinterpret_cast<std::uintptr_t>(x.get());
        else if constexpr (std::is_same_v<T, double>)
          return BytesHash(x == 0 ? 0.0 : x);  // -0 shows as 0
        else
          return BytesHash(x);
      },
      v);
}

}  // namespace

std::uint64_t RetainedObject::ShownDigest(double t) const {
  std::uint64_t h = 0;
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    std::uint64_t shown = 0;
    if (const Value* v = Ready(it, it->first, t)) {
      shown = ValueHash(*v);
    } else {
      Value scratch;
      shown = ValueHash(Shown(it, it->first, t, scratch));
    }
    h = Mix(Mix(h, it->second.NameHash), shown);
  }
  return h;
}

std::uint64_t RetainedCompositor::Digest(const Object& root, double t) const {
  static std::atomic<std::uint64_t> unshared{0};
  auto* r = AsRetained(&root);
  if (!r) return Mix(~0ull, ++unshared);
  const TimedWalk& walk = WalkFrom(*r);
  if (walk.Latest == std::numeric_limits<std::uint64_t>::max()) return Mix(~0ull, ++unshared);
  std::uint64_t h = Mix(reinterpret_cast<std::uintptr_t>(r), walk.Latest);
  // Property sets and controllers are read only through the animations that
  // follow them, whose values count: a clock's running time shows nowhere.
  for (const RetainedObject* o : walk.Animated)
    if (o->Kind() != ObjectKind::PropertySet && o->Kind() != ObjectKind::AnimationController)
      h = Mix(h, o->ShownDigest(t));
  return h;
}

std::uint64_t RetainedCompositor::LatestChange(const Object& root) const {
  auto* r = AsRetained(&root);
  return r ? WalkFrom(*r).Latest : std::numeric_limits<std::uint64_t>::max();
}

bool RetainedCompositor::AnyAnimation(const Object& root) const {
  auto* r = AsRetained(&root);
  if (!r) return true;
  const TimedWalk& walk = WalkFrom(*r);
  return !walk.Animated.empty() || walk.Latest == std::numeric_limits<std::uint64_t>::max();
}

namespace {

void DumpObject(const RetainedObject& o, double t, int indent, std::set<const Object*>& seen,
                std::ostringstream& out) {
  std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  out << pad << ToString(o.Kind());
  if (!seen.insert(&o).second) {
    out << " (again)\n";
    return;
  }
  if (o.Disposed()) out << " disposed";
  std::vector<const RetainedObject*> nested;
  std::vector<std::string> nestedNames;
  for (const auto& name : o.PropertyNames()) {
    Value v = o.Current(name, t);
    out << " " << name << (o.Animated(name) ? "~" : "") << "=" << ToText(v);
    if (auto p = std::get_if<ObjectRef>(&v))
      if (auto* r = AsRetained(*p); r && r->Kind() != ObjectKind::PropertySet) {
        nested.push_back(r);
        nestedNames.push_back(name);
      }
  }
  out << "\n";
  for (std::size_t i = 0; i < nested.size(); ++i) {
    out << pad << "  ." << nestedNames[i] << ":\n";
    DumpObject(*nested[i], t, indent + 2, seen, out);
  }
  for (const auto& c : o.Items())
    if (auto* r = AsRetained(c)) DumpObject(*r, t, indent + 1, seen, out);
}

}  // namespace

std::string RetainedCompositor::Dump(const Object& root, double t) {
  std::ostringstream out;
  std::set<const Object*> seen;
  if (auto* r = AsRetained(&root)) DumpObject(*r, t, 0, seen, out);
  return out.str();
}

}  // namespace oskel::rig::comp
