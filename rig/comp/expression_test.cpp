/*
 * Runs expression texts through parsing and evaluation and compares the results by value and kind.
 * Tests that expect a result go through one helper, which evaluates each text with parameters
 * found by name and again with bound slots, and requires both to agree. Tests of refusals call the
 * parser and evaluator directly, because some texts must fail when read and others only once their
 * values are known.
 */
#include "rig/comp/expression.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rig/comp/retained_tree.h"

namespace oskel::rig::comp {
namespace {

Value Evaluated(std::string_view text, const std::map<std::string, Value>& params = {},
                const Expression::Context* base = nullptr) {
  auto e = Expression::Parse(text);
  EXPECT_TRUE(e.ok()) << text << ": " << (e.ok() ? "" : e.error().message);
  // A fatal gtest assertion needs a void function, so a failed parse is recorded above and a
  // default value goes back to the caller.
  if (!e.ok()) return {};
  Expression::Context cx = base ? *base : Expression::Context{};
  cx.Parameters = &params;
  cx.Property = [](const Object& o, std::string_view n) { return AsRetained(&o)->Current(n, 0); };
  Value byName = (*e)->Evaluate(cx);
  // Parameters found once ahead give what finding them by name gives.
  auto bound = (*e)->Bind(params);
  // `Bound` is consulted before `Parameters`, so this second run reads by slot although the map is
  // still set. The pointers lead into `params`, which must outlive both runs.
  cx.Bound = &bound;
  EXPECT_TRUE(byName == (*e)->Evaluate(cx)) << text;
  return byName;
}

// `std::get` throws for any other kind, so a bool or int result fails here instead of being
// converted.
double Num(const Value& v) {
  return std::get<double>(v);
}

TEST(ExpressionTest, FormsTheRigWrites) {
  RetainedCompositor comp;
  auto set = comp.Create(ObjectKind::PropertySet);
  set->Set("Breath", 0.5);
  set->Set("Effort", 0.25);
  set->Set("Level", 3.0);
  set->Set("L", Vector4{2, 0, 0, 3});
  set->Set("T", Vector2{10, 20});
  std::map<std::string, Value> p{{"p", set}, {"f", set}, {"lo", 1.0}, {"hi", 3.0}, {"e", 4.0}};

  // 1 + 2 * 0.5 + 4 * 0.25 is 3, doubled to 6; the next line clamps the same 3 to 1.
  EXPECT_DOUBLE_EQ(Num(Evaluated("(lo + (hi - lo) * p.Breath + e * p.Effort) * 2", p)), 6.0);
  EXPECT_DOUBLE_EQ(Num(Evaluated("Clamp(lo + (hi - lo) * p.Breath + e * p.Effort, 0, 1)", p)), 1.0);
  EXPECT_DOUBLE_EQ(Num(Evaluated("Abs(f.Level - 3) < 0.5 ? 1 : 0", p)), 1.0);
  EXPECT_DOUBLE_EQ(Num(Evaluated("Abs(f.Level - 4) < 0.5 ? 1 : 0", p)), 0.0);
  EXPECT_DOUBLE_EQ(Num(Evaluated("1 - f.Breath", p)), 0.5);

  Value m = Evaluated(
      "Matrix4x4(p.L.X, p.L.Y, 0, 0, p.L.Z, p.L.W, 0, 0, 0, 0, 1, 0, p.T.X, p.T.Y, 0, 1)", p);
  EXPECT_EQ(std::get<Matrix4x4>(m).To2D(), (Matrix3x2{2, 0, 0, 3, 10, 20}));

  std::map<std::string, Value> q = p;
  q["o"] = Matrix3x2::Translation(1, 1);
  // The order of the product matters: the offset (10, 20) is moved by (1, 1) to (11, 21), where
  // the reverse order would scale the move first and give (12, 23).
  Value m2 = Evaluated("Matrix3x2(p.L.X, p.L.Y, p.L.Z, p.L.W, p.T.X, p.T.Y) * o", q);
  EXPECT_EQ(std::get<Matrix3x2>(m2), (Matrix3x2{2, 0, 0, 3, 11, 21}));

  Expression::Context cx;
  cx.Starting = Vector3{0, 0, 0};
  Value lerp =
      Evaluated("Lerp(this.StartingValue, target, 0.25)", {{"target", Vector3{4, 8, 0}}}, &cx);
  EXPECT_EQ(std::get<Vector3>(lerp), (Vector3{1, 2, 0}));
  cx.Starting = Vector2{3, 5};
  cx.Final = 10.0;
  cx.Current = 100.0;
  // 5 + 10 + 100 - 3.
  EXPECT_DOUBLE_EQ(
      Num(Evaluated("this.StartingValue.Y + this.FinalValue + this.CurrentValue - hi", p, &cx)),
      112.0);
}

TEST(ExpressionTest, NumbersAndOtherValuesKeepTheirKinds) {
  // Arithmetic over numbers takes a shorter way than over vectors and
  // matrices; both must give what the operations give, in the kind they give.
  RetainedCompositor comp;
  auto set = comp.Create(ObjectKind::PropertySet);
  set->Set("L", Vector4{2, 0, 0, 3});
  set->Set("On", true);
  const std::map<std::string, Value> p{
      {"p", set}, {"b", true},          {"i", std::int32_t{2}},
      {"c", 1.0}, {"v", Vector2{1, 2}}, {"o", Matrix3x2::Translation(1, 1)}};
  std::string vectors = "v";
  // Trying this sum as numbers fails at the innermost `v` and again at each addition around it,
  // which passes the limit of eight failures in one walk; the rest is then added as vectors.
  for (int k = 1; k < 40; ++k) vectors += " + v";
  const std::pair<const char*, Value> cases[] = {
      {"b", true},
      {"1 < 2", true},
      {"c ? p.On : 2", true},
      {"c > 2 ? 1 : i", std::int32_t{2}},
      {"b + i * c", 3.0},
      {"-(b - 2) / i", 0.5},
      {"Mod(p.L.W, i) + Floor(p.L.X / 3) + Clamp(i, 0, 1.5) + Lerp(0, 4, b)", 6.5},
      {"Abs(0 - v.Y) + (v.X > 0.5 ? i : b)", 4.0},
      {"p.On + p.L.W", 4.0},
      {"v * 2 + 1", Vector2{3, 5}},
      {"-v + p.L.W", Vector2{2, 1}},
      {"Clamp(v, 0, 1.5)", Vector2{1, 1.5}},
      {"Lerp(v, v * 3, 0.5)", Vector2{2, 4}},
      {"Matrix3x2(p.L.X, 0, 0, i, b, 0) * o", Matrix3x2{2, 0, 0, 2, 2, 1}},
      {vectors.c_str(), Vector2{40, 80}},
  };
  for (const auto& [text, want] : cases) {
    Value got = Evaluated(text, p);
    EXPECT_EQ(got.index(), want.index()) << text;
    EXPECT_TRUE(got == want) << text << " gives " << ToText(got);
  }
  // These all parse, since member words and operand kinds are checked only against actual values.
  // The attempt with numbers gives up quietly, and the general evaluation then throws.
  for (const char* text : {"1 + v.Q", "i * (v < 1)", "c ? o + 1 : 0", "2 * b.X"}) {
    auto e = Expression::Parse(text);
    ASSERT_TRUE(e.ok()) << text;
    Expression::Context cx;
    cx.Parameters = &p;
    EXPECT_THROW((*e)->Evaluate(cx), ExpressionError) << text;
  }
}

TEST(ExpressionTest, RefusesOtherForms) {
  for (const char* text :
       {"Sin(1)", "a ==", "1 +", "Clamp(1, 2)", "(1", "a $ b", "p.", "Matrix3x2(1,2,3)", ""}) {
    EXPECT_FALSE(Expression::Parse(text).ok()) << text;
  }
}

TEST(ExpressionTest, LongSumsAreBoundedBeforeTheyCanExhaustTheStack) {
  auto sum = [](int terms) {
    std::string text = "1";
    for (int i = 1; i < terms; ++i) text += "+1";
    return text;
  };
  EXPECT_DOUBLE_EQ(Num(Evaluated(sum(512))), 512.0);
  for (int terms : {513, 50000}) {
    auto e = Expression::Parse(sum(terms));
    ASSERT_FALSE(e.ok()) << terms;
    // The 513th term is refused before its digit is read, after 512 digits and 512 plus signs, so
    // the position is 1024 however long the text goes on.
    EXPECT_EQ(e.error().message, "expression: more than 512 terms at " + std::to_string(2 * 512));
  }
}

TEST(ExpressionTest, BadValuesThrowInsteadOfGuessing) {
  auto e = Expression::Parse("missing + 1");
  ASSERT_TRUE(e.ok());
  Expression::Context cx;
  EXPECT_THROW((*e)->Evaluate(cx), ExpressionError);
  auto v = Expression::Parse("x.Q");
  std::map<std::string, Value> p{{"x", Vector2{1, 2}}};
  cx.Parameters = &p;
  EXPECT_THROW((*v)->Evaluate(cx), ExpressionError);
  // A parameter missing when the names were bound stays missing.
  auto bound = (*e)->Bind(p);
  cx.Bound = &bound;
  EXPECT_THROW((*e)->Evaluate(cx), ExpressionError);
  // The slots belong to `e`, whose only entry is null. Left in place, they would make `x` an
  // unknown parameter below, and those texts would throw for the wrong reason.
  cx.Bound = nullptr;
  for (const char* text : {"this.Nothing", "this + 1", "x.X.Y", "Lerp(x, x, x)"}) {
    auto w = Expression::Parse(text);
    ASSERT_TRUE(w.ok()) << text;
    EXPECT_THROW((*w)->Evaluate(cx), ExpressionError) << text;
  }
}

}  // namespace
}  // namespace oskel::rig::comp
