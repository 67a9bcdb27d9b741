#include "rig/comp/expression.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace oskel::rig::comp {

namespace {

enum class Op { Number, Name, Member, Call, Negate, Add, Sub, Mul, Div, Less, Greater, Choose };

}  // namespace

struct Expression::Node {
  Op Kind = Op::Number;
  double Number = 0;
  std::string Text;  // parameter, member or function name
  std::vector<std::unique_ptr<Node>> Args;
};

namespace {

using Node = Expression::Node;

struct Function {
  std::string_view Name;
  int Arity;
};
// Exactly the functions the rig's and the island's expressions call.
constexpr Function kFunctions[] = {{"Abs", 1},  {"Floor", 1},     {"Mod", 2},       {"Clamp", 3},
                                   {"Lerp", 3}, {"Matrix3x2", 6}, {"Matrix4x4", 16}};

// Evaluation recurses once per operation: a long sum makes a deep tree, so
// the operands an expression may have are bounded (the longest the rig and
// the island write has a few dozen).
constexpr int kTermLimit = 512;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::unique_ptr<Node> Whole() {
    auto n = Ternary();
    Skip();
    if (i_ != s_.size()) Fail("unexpected '" + std::string(1, s_[i_]) + "'");
    return n;
  }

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
      auto m = Make(Op::Member, std::move(n));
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
    auto n = Make(Op::Name);
    n->Text = word;
    return n;
  }

  std::string_view s_;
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

Value Member(const Value& v, const std::string& name, const Expression::Context& cx) {
  if (auto o = std::get_if<ObjectRef>(&v)) {
    if (!*o) Wrong("member " + name + " of nothing");
    if (!cx.Property) Wrong("no property reader");
    Value r = cx.Property(**o, name);
    if (std::holds_alternative<std::monostate>(r)) Wrong("no property " + name);
    return r;
  }
  int index = name == "X" ? 0 : name == "Y" ? 1 : name == "Z" ? 2 : name == "W" ? 3 : -1;
  auto pick = [&](const float* f, int n) -> Value {
    if (index < 0 || index >= n) Wrong("no member " + name + " of " + ToString(KindOf(v)));
    return static_cast<double>(f[index]);
  };
  if (auto p = std::get_if<Vector2>(&v)) return pick(&p->X, 2);
  if (auto p = std::get_if<Vector3>(&v)) return pick(&p->X, 3);
  if (auto p = std::get_if<Vector4>(&v)) return pick(&p->X, 4);
  if (auto p = std::get_if<Quaternion>(&v)) return pick(&p->X, 4);
  Wrong("no member " + name + " of " + ToString(KindOf(v)));
}

Value Eval(const Node& n, const Expression::Context& cx);

Value Call(const Node& n, const Expression::Context& cx) {
  std::vector<Value> a;
  for (auto& arg : n.Args) a.push_back(Eval(*arg, cx));
  const std::string& f = n.Text;
  if (f == "Abs")
    return Zip(
        a[0], 0.0, [](double x, double) { return std::fabs(x); }, "take Abs of");
  if (f == "Floor")
    return Zip(
        a[0], 0.0, [](double x, double) { return std::floor(x); }, "take Floor of");
  if (f == "Mod")
    return Zip(
        a[0], a[1], [](double x, double y) { return std::fmod(x, y); }, "take Mod of");
  if (f == "Clamp") {
    Value lo = Zip(
        a[0], a[1], [](double x, double l) { return std::max(x, l); }, "clamp");
    return Zip(
        lo, a[2], [](double x, double h) { return std::min(x, h); }, "clamp");
  }
  if (f == "Lerp") {
    double t = Scalar(a[2], "Lerp");
    return Zip(
        a[0], a[1], [t](double x, double y) { return x + (y - x) * t; }, "Lerp");
  }
  std::vector<float> m;
  for (auto& v : a) m.push_back(static_cast<float>(Scalar(v, f.c_str())));
  if (f == "Matrix3x2") return Matrix3x2{m[0], m[1], m[2], m[3], m[4], m[5]};
  Matrix4x4 r;
  for (int i = 0; i < 16; ++i) r.M[i / 4][i % 4] = m[i];
  return r;
}

Value Eval(const Node& n, const Expression::Context& cx) {
  switch (n.Kind) {
    case Op::Number:
      return n.Number;
    case Op::Name: {
      if (n.Text == "this") return ObjectRef{};  // resolved by Member below
      if (cx.Parameters) {
        auto it = cx.Parameters->find(n.Text);
        if (it != cx.Parameters->end()) return it->second;
      }
      Wrong("unknown parameter " + n.Text);
    }
    case Op::Member: {
      const Node& of = *n.Args[0];
      if (of.Kind == Op::Name && of.Text == "this") {
        if (n.Text == "StartingValue") return cx.Starting;
        if (n.Text == "FinalValue") return cx.Final;
        if (n.Text == "CurrentValue") return cx.Current;
        Wrong("no member this." + n.Text);
      }
      return Member(Eval(of, cx), n.Text, cx);
    }
    case Op::Call:
      return Call(n, cx);
    case Op::Negate:
      return Zip(
          Eval(*n.Args[0], cx), 0.0, [](double x, double) { return -x; }, "negate");
    case Op::Add:
      return Zip(Eval(*n.Args[0], cx), Eval(*n.Args[1], cx), std::plus<double>(), "add");
    case Op::Sub:
      return Zip(Eval(*n.Args[0], cx), Eval(*n.Args[1], cx), std::minus<double>(), "subtract");
    case Op::Div:
      return Zip(Eval(*n.Args[0], cx), Eval(*n.Args[1], cx), std::divides<double>(), "divide");
    case Op::Mul: {
      Value a = Eval(*n.Args[0], cx), b = Eval(*n.Args[1], cx);
      if (auto x = std::get_if<Matrix3x2>(&a))
        if (auto y = std::get_if<Matrix3x2>(&b)) return *x * *y;
      if (auto x = std::get_if<Matrix4x4>(&a))
        if (auto y = std::get_if<Matrix4x4>(&b)) return *x * *y;
      return Zip(a, b, std::multiplies<double>(), "multiply");
    }
    case Op::Less:
      return Scalar(Eval(*n.Args[0], cx), "<") < Scalar(Eval(*n.Args[1], cx), "<");
    case Op::Greater:
      return Scalar(Eval(*n.Args[0], cx), ">") > Scalar(Eval(*n.Args[1], cx), ">");
    case Op::Choose: {
      Value c = Eval(*n.Args[0], cx);
      return Scalar(c, "?") != 0 ? Eval(*n.Args[1], cx) : Eval(*n.Args[2], cx);
    }
  }
  Wrong("bad node");
}

}  // namespace

Expression::Expression(std::string text, std::unique_ptr<Node> root)
    : text_(std::move(text)), root_(std::move(root)) {}
Expression::~Expression() = default;

base::Expected<std::shared_ptr<const Expression>> Expression::Parse(std::string_view text) {
  try {
    Parser p(text);
    auto root = p.Whole();
    return std::shared_ptr<const Expression>(
        std::make_shared<Expression>(std::string(text), std::move(root)));
  } catch (const ExpressionError& e) {
    return base::Error{e.what()};
  }
}

Value Expression::Evaluate(const Context& context) const {
  return Eval(*root_, context);
}

}  // namespace oskel::rig::comp
