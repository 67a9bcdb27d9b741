#include "rig/comp/expression.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace oskel::rig::comp {

namespace {

enum class Op {
  Number,
  Name,
  This,
  Member,
  ThisMember,
  Call,
  Negate,
  Add,
  Sub,
  Mul,
  Div,
  Less,
  Greater,
  Choose
};

enum class Fn { Abs, Floor, Mod, Clamp, Lerp, Matrix3x2, Matrix4x4 };

}  // namespace

// Words are resolved once, when the text is read: a frame evaluates the same
// expressions hundreds of times and compares no name it can avoid.
struct Expression::Node {
  Op Kind = Op::Number;
  double Number = 0;
  std::string Text;  // parameter, member or function name
  // Name: its parameter's slot; Member: the axis X to W, -1 for another
  // word; ThisMember: the starting, final or current value, -1 for another
  // word; Call: the function.
  int Index = -1;
  // Member: which of the expression's member words it reads, the same
  // number for the same word, so that a property read once is found again
  // without comparing names.
  int Word = -1;
  std::vector<std::unique_ptr<Node>> Args;
};

namespace {

using Node = Expression::Node;

struct Function {
  std::string_view Name;
  int Arity;
  Fn Id;
};
// Exactly the functions the rig's and the island's expressions call.
constexpr Function kFunctions[] = {{"Abs", 1, Fn::Abs},
                                   {"Floor", 1, Fn::Floor},
                                   {"Mod", 2, Fn::Mod},
                                   {"Clamp", 3, Fn::Clamp},
                                   {"Lerp", 3, Fn::Lerp},
                                   {"Matrix3x2", 6, Fn::Matrix3x2},
                                   {"Matrix4x4", 16, Fn::Matrix4x4}};

// Evaluation recurses once per operation: a long sum makes a deep tree, so
// the operands an expression may have are bounded (the longest the rig and
// the island write has a few dozen).
constexpr int kTermLimit = 512;

int AxisOf(std::string_view name) {
  return name == "X" ? 0 : name == "Y" ? 1 : name == "Z" ? 2 : name == "W" ? 3 : -1;
}

int ThisMemberOf(std::string_view name) {
  return name == "StartingValue" ? 0 : name == "FinalValue" ? 1 : name == "CurrentValue" ? 2 : -1;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::unique_ptr<Node> Whole() {
    auto n = Ternary();
    Skip();
    if (i_ != s_.size()) Fail("unexpected '" + std::string(1, s_[i_]) + "'");
    return n;
  }
  std::vector<std::string> TakeNames() { return std::move(names_); }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw ExpressionError("expression: " + what + " at " + std::to_string(i_));
  }
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool Eat(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  static std::unique_ptr<Node> Make(Op op, std::unique_ptr<Node> a = {},
                                    std::unique_ptr<Node> b = {}) {
    auto n = std::make_unique<Node>();
    n->Kind = op;
    if (a) n->Args.push_back(std::move(a));
    if (b) n->Args.push_back(std::move(b));
    return n;
  }

  std::unique_ptr<Node> Ternary() {
    auto c = Compare();
    if (!Eat('?')) return c;
    auto a = Ternary();
    if (!Eat(':')) Fail("':' expected");
    auto b = Ternary();
    auto n = Make(Op::Choose, std::move(c), std::move(a));
    n->Args.push_back(std::move(b));
    return n;
  }
  std::unique_ptr<Node> Compare() {
    auto a = Sum();
    if (Eat('<')) return Make(Op::Less, std::move(a), Sum());
    if (Eat('>')) return Make(Op::Greater, std::move(a), Sum());
    return a;
  }
  std::unique_ptr<Node> Sum() {
    auto a = Product();
    for (;;) {
      if (Eat('+'))
        a = Make(Op::Add, std::move(a), Product());
      else if (Eat('-'))
        a = Make(Op::Sub, std::move(a), Product());
      else
        return a;
    }
  }
  std::unique_ptr<Node> Product() {
    auto a = Unary();
    for (;;) {
      if (Eat('*'))
        a = Make(Op::Mul, std::move(a), Unary());
      else if (Eat('/'))
        a = Make(Op::Div, std::move(a), Unary());
      else
        return a;
    }
  }
  std::unique_ptr<Node> Unary() {
    if (++depth_ > 64) Fail("too deeply nested");
    if (++terms_ > kTermLimit) Fail("more than " + std::to_string(kTermLimit) + " terms");
    std::unique_ptr<Node> n = Eat('-') ? Make(Op::Negate, Unary()) : Postfix();
    --depth_;
    return n;
  }
  std::string Word() {
    Skip();
    std::size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
      ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  std::unique_ptr<Node> Postfix() {
    auto n = Primary();
    while (Eat('.')) {
      std::string member = Word();
      if (member.empty() || std::isdigit(static_cast<unsigned char>(member[0])))
        Fail("member name expected");
      bool ofThis = n->Kind == Op::This;
      auto m = Make(ofThis ? Op::ThisMember : Op::Member, std::move(n));
      m->Index = ofThis ? ThisMemberOf(member) : AxisOf(member);
      auto word = std::find(words_.begin(), words_.end(), member);
      m->Word = static_cast<int>(word - words_.begin());
      if (word == words_.end()) words_.push_back(member);
      m->Text = member;
      n = std::move(m);
    }
    return n;
  }
  std::unique_ptr<Node> Primary() {
    Skip();
    if (i_ >= s_.size()) Fail("operand expected");
    char c = s_[i_];
    if (c == '(') {
      ++i_;
      auto n = Ternary();
      if (!Eat(')')) Fail("')' expected");
      return n;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      std::size_t start = i_;
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.'))
        ++i_;
      if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      }
      auto n = Make(Op::Number);
      auto r = std::from_chars(s_.data() + start, s_.data() + i_, n->Number);
      if (r.ec != std::errc() || r.ptr != s_.data() + i_) Fail("bad number");
      return n;
    }
    std::string word = Word();
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) Fail("operand expected");
    if (Eat('(')) {
      auto f = std::find_if(std::begin(kFunctions), std::end(kFunctions),
                            [&](const Function& k) { return k.Name == word; });
      if (f == std::end(kFunctions)) Fail("unknown function " + word);
      auto n = Make(Op::Call);
      n->Text = word;
      n->Index = static_cast<int>(f->Id);
      if (!Eat(')')) {
        do {
          n->Args.push_back(Ternary());
        } while (Eat(','));
        if (!Eat(')')) Fail("')' expected");
      }
      if (static_cast<int>(n->Args.size()) != f->Arity)
        Fail(word + " takes " + std::to_string(f->Arity) + " arguments");
      return n;
    }
    if (word == "this") return Make(Op::This);
    auto n = Make(Op::Name);
    auto slot = std::find(names_.begin(), names_.end(), word);
    n->Index = static_cast<int>(slot - names_.begin());
    if (slot == names_.end()) names_.push_back(word);
    n->Text = std::move(word);
    return n;
  }

  std::string_view s_;
  std::vector<std::string> names_;
  std::vector<std::string> words_;  // the member words, by `Node::Word`
  std::size_t i_ = 0;
  int depth_ = 0;
  int terms_ = 0;
};

[[noreturn]] void Wrong(const std::string& what) {
  throw ExpressionError("expression: " + what);
}

double Scalar(const Value& v, const char* where) {
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto i = std::get_if<std::int32_t>(&v)) return *i;
  Wrong(std::string(where) + " needs a number, not " + ToString(KindOf(v)));
}

// Component-wise arithmetic over scalars and vectors, with a scalar on either side.
template <class F>
Value Zip(const Value& a, const Value& b, F f, const char* what) {
  if (auto x = std::get_if<double>(&a))
    if (auto y = std::get_if<double>(&b)) return f(*x, *y);
  auto ka = KindOf(a), kb = KindOf(b);
  auto isNum = [](ValueKind k) {
    return k == ValueKind::Scalar || k == ValueKind::Bool || k == ValueKind::Int;
  };
  if (isNum(ka) && isNum(kb)) return f(Scalar(a, what), Scalar(b, what));
  auto each = [&](auto va, auto vb) -> Value {
    using V = std::decay_t<decltype(va)>;
    V r;
    float* out = &r.X;
    const float* x = &va.X;
    const float* y = &vb.X;
    for (std::size_t i = 0; i < sizeof(V) / sizeof(float); ++i)
      out[i] = static_cast<float>(f(x[i], y[i]));
    return r;
  };
  auto spread = [](auto like, double s) {
    using V = std::decay_t<decltype(like)>;
    V r;
    float* out = &r.X;
    for (std::size_t i = 0; i < sizeof(V) / sizeof(float); ++i) out[i] = static_cast<float>(s);
    return r;
  };
  auto vec = [&](const Value& v) -> std::variant<std::monostate, Vector2, Vector3, Vector4> {
    if (auto p = std::get_if<Vector2>(&v)) return *p;
    if (auto p = std::get_if<Vector3>(&v)) return *p;
    if (auto p = std::get_if<Vector4>(&v)) return *p;
    return std::monostate{};
  };
  auto va = vec(a), vb = vec(b);
  if (va.index() != 0 && va.index() == vb.index())
    return std::visit(
        [&](auto x) -> Value {
          using V = decltype(x);
          if constexpr (std::is_same_v<V, std::monostate>)
            return {};
          else
            return each(x, std::get<V>(vb));
        },
        va);
  if (va.index() != 0 && isNum(kb))
    return std::visit(
        [&](auto x) -> Value {
          using V = decltype(x);
          if constexpr (std::is_same_v<V, std::monostate>)
            return {};
          else
            return each(x, spread(x, Scalar(b, what)));
        },
        va);
  if (vb.index() != 0 && isNum(ka))
    return std::visit(
        [&](auto y) -> Value {
          using V = decltype(y);
          if constexpr (std::is_same_v<V, std::monostate>)
            return {};
          else
            return each(spread(y, Scalar(a, what)), y);
        },
        vb);
  Wrong(std::string("cannot ") + what + " " + ToString(ka) + " and " + ToString(kb));
}

// A place for a value worked out on the way, made only when one is: most
// operands are read where they lie, or are numbers.
using Spare = std::optional<Value>;

// One evaluation: its context, and the properties of other objects read so
// far. An expression often reads one property for several of its parts
// (`p.L.X`, `p.L.Y`), and nothing changes while it is evaluated.
struct Run {
  const Expression::Context& Cx;
  struct Kept {
    const Object* Of = nullptr;
    int Word = -1;             // the member word read
    const Value* V = nullptr;  // where the value lies: in its object, or `Own`
    Spare Own;
  };
  Kept Reads[4];
  int Count = 0;
  // How often an operand thought a number was not one: past a few, the run
  // stops trying numbers first, so that a long sum of vectors is not walked
  // again at every step.
  int NotNumbers = 0;

  bool CanRead() const { return Cx.PropertyAt || Cx.Property; }

  // The property's value, kept here or, once four are kept, in `scratch`.
  const Value& Read(const Object& of, const Node& member, Spare& scratch) {
    for (int i = 0; i < Count; ++i)
      if (Reads[i].Of == &of && Reads[i].Word == member.Word) return *Reads[i].V;
    const std::string& name = member.Text;
    const Value* r = Cx.PropertyAt ? &Cx.PropertyAt(of, name, Cx.PropertyTime, scratch)
                                   : &scratch.emplace(Cx.Property(of, name));
    if (std::holds_alternative<std::monostate>(*r)) Wrong("no property " + name);
    if (Cx.Noted && Cx.PropertyAt) Cx.Noted->push_back({&of, name, *r});
    if (Count == 4) return *r;
    Kept& k = Reads[Count++];
    k.Of = &of;
    k.Word = member.Word;
    if (scratch && r == &*scratch) {
      k.Own = std::move(scratch);
      r = &*k.Own;
    }
    k.V = r;
    return *r;
  }
};

Value Member(const Value& v, const Node& n, Run& cx) {
  const std::string& name = n.Text;
  if (auto o = std::get_if<ObjectRef>(&v)) {
    if (!*o) Wrong("member " + name + " of nothing");
    if (!cx.CanRead()) Wrong("no property reader");
    Spare scratch;
    return cx.Read(**o, n, scratch);
  }
  int index = n.Index;
  auto pick = [&](const float* f, int count) -> Value {
    if (index < 0 || index >= count) Wrong("no member " + name + " of " + ToString(KindOf(v)));
    return static_cast<double>(f[index]);
  };
  if (auto p = std::get_if<Vector2>(&v)) return pick(&p->X, 2);
  if (auto p = std::get_if<Vector3>(&v)) return pick(&p->X, 3);
  if (auto p = std::get_if<Vector4>(&v)) return pick(&p->X, 4);
  if (auto p = std::get_if<Quaternion>(&v)) return pick(&p->X, 4);
  Wrong("no member " + name + " of " + ToString(KindOf(v)));
}

const Value& Parameter(const Node& n, Run& cx) {
  if (cx.Cx.Bound) {
    auto slot = static_cast<std::size_t>(n.Index);
    if (slot < cx.Cx.Bound->size() && (*cx.Cx.Bound)[slot]) return *(*cx.Cx.Bound)[slot];
  } else if (cx.Cx.Parameters) {
    auto it = cx.Cx.Parameters->find(n.Text);
    if (it != cx.Cx.Parameters->end()) return it->second;
  }
  Wrong("unknown parameter " + n.Text);
}

const Value& ThisValue(const Node& n, Run& cx) {
  switch (n.Index) {
    case 0:
      return cx.Cx.StartingAt ? *cx.Cx.StartingAt : cx.Cx.Starting;
    case 1:
      return cx.Cx.FinalAt ? *cx.Cx.FinalAt : cx.Cx.Final;
    case 2:
      return cx.Cx.CurrentAt ? *cx.Cx.CurrentAt : cx.Cx.Current;
    default:
      Wrong("no member this." + n.Text);
  }
}

Value Eval(const Node& n, Run& cx);

// The value of an operand, read where it is kept when it names one (a
// parameter, this.StartingValue), else worked out into `scratch`.
const Value& Operand(const Node& n, Run& cx, Spare& scratch) {
  if (n.Kind == Op::Name) return Parameter(n, cx);
  if (n.Kind == Op::ThisMember) return ThisValue(n, cx);
  if (n.Kind == Op::Member) {
    Spare inner;
    const Value& of = Operand(*n.Args[0], cx, inner);
    if (auto o = std::get_if<ObjectRef>(&of); o && *o && cx.CanRead())
      return cx.Read(**o, n, scratch);
    return scratch.emplace(Member(of, n, cx));
  }
  return scratch.emplace(Eval(n, cx));
}

bool Numeric(const Value& v, double& out) {
  if (auto d = std::get_if<double>(&v)) {
    out = *d;
    return true;
  }
  if (auto b = std::get_if<bool>(&v)) {
    out = *b ? 1 : 0;
    return true;
  }
  if (auto i = std::get_if<std::int32_t>(&v)) {
    out = *i;
    return true;
  }
  return false;
}

constexpr int kNotNumbersTried = 8;

bool NumberOf(const Node& n, Run& cx, double& out);

// The node's value as a number, worked out without a `Value` at each step,
// when it and every operand under it is one (a bool or an int counting as
// its number, as `Zip` and `Scalar` take them): most expressions are sums
// and products of scalars and of vectors' parts. False where some operand
// is not a number; the node is then evaluated again the general way, which
// reads and throws as it would have, the operands before the one that gave
// up having been read in the same order.
bool TryNumber(const Node& n, Run& cx, double& out) {
  double a = 0, b = 0, c = 0;
  switch (n.Kind) {
    case Op::Number:
      out = n.Number;
      return true;
    case Op::Name:
      return Numeric(Parameter(n, cx), out);
    case Op::ThisMember:
      return Numeric(ThisValue(n, cx), out);
    case Op::Member: {
      Spare inner;
      const Value& of = Operand(*n.Args[0], cx, inner);
      if (auto o = std::get_if<ObjectRef>(&of)) {
        if (!*o || !cx.CanRead()) return false;
        Spare scratch;
        return Numeric(cx.Read(**o, n, scratch), out);
      }
      const int i = n.Index;
      auto pick = [&](const float* f, int count) {
        if (i < 0 || i >= count) return false;
        out = static_cast<double>(f[i]);
        return true;
      };
      if (auto p = std::get_if<Vector2>(&of)) return pick(&p->X, 2);
      if (auto p = std::get_if<Vector3>(&of)) return pick(&p->X, 3);
      if (auto p = std::get_if<Vector4>(&of)) return pick(&p->X, 4);
      if (auto p = std::get_if<Quaternion>(&of)) return pick(&p->X, 4);
      return false;
    }
    case Op::Negate:
      if (!NumberOf(*n.Args[0], cx, a)) return false;
      out = -a;
      return true;
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div:
    case Op::Less:
    case Op::Greater:
      if (!NumberOf(*n.Args[0], cx, a) || !NumberOf(*n.Args[1], cx, b)) return false;
      switch (n.Kind) {
        case Op::Add:
          out = a + b;
          break;
        case Op::Sub:
          out = a - b;
          break;
        case Op::Mul:
          out = a * b;
          break;
        case Op::Div:
          out = a / b;
          break;
        case Op::Less:
          out = a < b ? 1 : 0;
          break;
        default:
          out = a > b ? 1 : 0;
          break;
      }
      return true;
    case Op::Choose:
      if (!NumberOf(*n.Args[0], cx, c)) return false;
      return NumberOf(*n.Args[c != 0 ? 1 : 2], cx, out);
    case Op::Call: {
      auto f = static_cast<Fn>(n.Index);
      if (f == Fn::Matrix3x2 || f == Fn::Matrix4x4) return false;
      double v[3] = {};
      for (std::size_t i = 0; i < n.Args.size() && i < 3; ++i)
        if (!NumberOf(*n.Args[i], cx, v[i])) return false;
      switch (f) {
        case Fn::Abs:
          out = std::fabs(v[0]);
          return true;
        case Fn::Floor:
          out = std::floor(v[0]);
          return true;
        case Fn::Mod:
          out = std::fmod(v[0], v[1]);
          return true;
        case Fn::Clamp:
          out = std::min(std::max(v[0], v[1]), v[2]);
          return true;
        case Fn::Lerp:
          out = v[0] + (v[1] - v[0]) * v[2];
          return true;
        default:
          return false;
      }
    }
    case Op::This:
      return false;
  }
  return false;
}

bool NumberOf(const Node& n, Run& cx, double& out) {
  if (TryNumber(n, cx, out)) return true;
  ++cx.NotNumbers;
  return false;
}

// Whether the run still tries numbers first.
bool TriesNumbers(const Run& cx) {
  return cx.NotNumbers < kNotNumbersTried;
}

// An operand that must be a number, as `Scalar` takes it.
double ScalarOperand(const Node& n, Run& cx, Spare& scratch, const char* where) {
  if (double d = 0; TriesNumbers(cx) && NumberOf(n, cx, d)) return d;
  return Scalar(Operand(n, cx, scratch), where);
}

Value Call(const Node& n, Run& cx) {
  auto f = static_cast<Fn>(n.Index);
  if (f == Fn::Matrix3x2 || f == Fn::Matrix4x4) {
    float m[16] = {};
    Spare scratch;
    for (std::size_t i = 0; i < n.Args.size() && i < 16; ++i)
      m[i] = static_cast<float>(ScalarOperand(*n.Args[i], cx, scratch, n.Text.c_str()));
    if (f == Fn::Matrix3x2) return Matrix3x2{m[0], m[1], m[2], m[3], m[4], m[5]};
    Matrix4x4 r;
    for (int i = 0; i < 16; ++i) r.M[i / 4][i % 4] = m[i];
    return r;
  }
  if (double d = 0; TriesNumbers(cx) && NumberOf(n, cx, d)) return d;
  // At most three arguments, read in place where they can be.
  Spare scratch[3];
  const Value* a[3] = {};
  for (std::size_t i = 0; i < n.Args.size() && i < 3; ++i)
    a[i] = &Operand(*n.Args[i], cx, scratch[i]);
  switch (f) {
    case Fn::Abs:
      return Zip(
          *a[0], 0.0, [](double x, double) { return std::fabs(x); }, "take Abs of");
    case Fn::Floor:
      return Zip(
          *a[0], 0.0, [](double x, double) { return std::floor(x); }, "take Floor of");
    case Fn::Mod:
      return Zip(
          *a[0], *a[1], [](double x, double y) { return std::fmod(x, y); }, "take Mod of");
    case Fn::Clamp: {
      Value lo = Zip(
          *a[0], *a[1], [](double x, double l) { return std::max(x, l); }, "clamp");
      return Zip(
          lo, *a[2], [](double x, double h) { return std::min(x, h); }, "clamp");
    }
    case Fn::Lerp: {
      double t = Scalar(*a[2], "Lerp");
      return Zip(
          *a[0], *a[1], [t](double x, double y) { return x + (y - x) * t; }, "Lerp");
    }
    default:
      Wrong("bad call");
  }
}

template <class F>
Value Both(const Node& n, Run& cx, F f, const char* what) {
  Spare sa, sb;
  const Value& a = Operand(*n.Args[0], cx, sa);
  return Zip(a, Operand(*n.Args[1], cx, sb), f, what);
}

// The arithmetic whose value is a scalar whenever its operands are numbers.
bool Arithmetic(Op op) {
  return op == Op::Negate || op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div;
}

Value Eval(const Node& n, Run& cx) {
  if (double d = 0; Arithmetic(n.Kind) && TriesNumbers(cx) && NumberOf(n, cx, d)) return d;
  switch (n.Kind) {
    case Op::Number:
      return n.Number;
    case Op::Name:
      return Parameter(n, cx);
    case Op::This:
      return ObjectRef{};  // a member of it is read through ThisMember
    case Op::ThisMember:
      return ThisValue(n, cx);
    case Op::Member: {
      Spare scratch;
      return Member(Operand(*n.Args[0], cx, scratch), n, cx);
    }
    case Op::Call:
      return Call(n, cx);
    case Op::Negate: {
      Spare scratch;
      return Zip(
          Operand(*n.Args[0], cx, scratch), 0.0, [](double x, double) { return -x; }, "negate");
    }
    case Op::Add:
      return Both(n, cx, std::plus<double>(), "add");
    case Op::Sub:
      return Both(n, cx, std::minus<double>(), "subtract");
    case Op::Div:
      return Both(n, cx, std::divides<double>(), "divide");
    case Op::Mul: {
      Spare sa, sb;
      const Value& a = Operand(*n.Args[0], cx, sa);
      const Value& b = Operand(*n.Args[1], cx, sb);
      if (auto x = std::get_if<Matrix3x2>(&a))
        if (auto y = std::get_if<Matrix3x2>(&b)) return *x * *y;
      if (auto x = std::get_if<Matrix4x4>(&a))
        if (auto y = std::get_if<Matrix4x4>(&b)) return *x * *y;
      return Zip(a, b, std::multiplies<double>(), "multiply");
    }
    case Op::Less: {
      Spare sa, sb;
      double a = ScalarOperand(*n.Args[0], cx, sa, "<");
      return a < ScalarOperand(*n.Args[1], cx, sb, "<");
    }
    case Op::Greater: {
      Spare sa, sb;
      double a = ScalarOperand(*n.Args[0], cx, sa, ">");
      return a > ScalarOperand(*n.Args[1], cx, sb, ">");
    }
    case Op::Choose: {
      Spare scratch;
      return ScalarOperand(*n.Args[0], cx, scratch, "?") != 0 ? Eval(*n.Args[1], cx)
                                                              : Eval(*n.Args[2], cx);
    }
  }
  Wrong("bad node");
}

}  // namespace

Expression::Expression(std::string text, std::unique_ptr<Node> root, std::vector<std::string> names)
    : text_(std::move(text)), root_(std::move(root)), names_(std::move(names)) {}
Expression::~Expression() = default;

base::Expected<std::shared_ptr<const Expression>> Expression::Parse(std::string_view text) {
  try {
    Parser p(text);
    auto root = p.Whole();
    return std::shared_ptr<const Expression>(
        std::make_shared<Expression>(std::string(text), std::move(root), p.TakeNames()));
  } catch (const ExpressionError& e) {
    return base::Error{e.what()};
  }
}

Value Expression::Evaluate(const Context& context) const {
  Run run{context};
  return Eval(*root_, run);
}

std::vector<const Value*> Expression::Bind(const std::map<std::string, Value>& parameters) const {
  std::vector<const Value*> bound;
  bound.reserve(names_.size());
  for (const auto& name : names_) {
    auto it = parameters.find(name);
    bound.push_back(it == parameters.end() ? nullptr : &it->second);
  }
  return bound;
}

}  // namespace oskel::rig::comp
