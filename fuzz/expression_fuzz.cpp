// Expressions of the rig's animations: read, then evaluated over a few
// parameters of every kind. Property: a refusal or a failed evaluation is an
// expression error and nothing else; the text an expression keeps is the
// text it was read from.

#include "fuzz/fuzz_check.h"
#include "rig/comp/expression.h"
#include "rig/comp/retained_tree.h"

using namespace oskel;
using namespace oskel::rig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > 64 * 1024) return 0;
  auto parsed = comp::Expression::Parse(text);
  if (!parsed) return 0;
  fuzz::Check((*parsed)->Text() == text, "an expression keeps its text");
  static comp::RetainedCompositor compositor;
  static comp::ObjectRef set = [] {
    auto s = compositor.Create(comp::ObjectKind::PropertySet);
    s->Set("L", comp::Vector4{2, 0, 0, 3});
    s->Set("T", comp::Vector2{10, 20});
    s->Set("Level", 3.0);
    return s;
  }();
  static const std::map<std::string, comp::Value> params{{"p", set},
                                                         {"f", set},
                                                         {"x", 0.5},
                                                         {"v", comp::Vector3{1, 2, 3}},
                                                         {"m", comp::Matrix3x2::Translation(1, 2)}};
  comp::Expression::Context cx;
  cx.Parameters = &params;
  cx.Property = [](const comp::Object& o, std::string_view name) {
    return comp::AsRetained(&o)->Current(name, 0);
  };
  cx.Starting = 1.0;
  cx.Final = comp::Vector2{1, 1};
  cx.Current = comp::Color{255, 1, 2, 3};
  try {
    (*parsed)->Evaluate(cx);
  } catch (const comp::ExpressionError&) {
  }
  return 0;
}
