#pragma once
// Expression animations: a small evaluator of the expression language the
// rig and the island write, and nothing more. It knows numbers, named
// parameters, members (`p.L.X`, `c.T`, `this.StartingValue`), + − × ÷, unary
// minus, `<` and `>`, `c ? a : b`, and the functions Abs, Floor, Mod, Clamp,
// Lerp, Matrix3x2 and Matrix4x4. Any other word or form is refused when the
// text is read, so an animation that could not run never starts.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "rig/comp/composition.h"

namespace oskel::rig::comp {

class ExpressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Expression {
 public:
  struct Node;

  // A property of another object that an evaluation read, and what it showed.
  struct PropertyRead {
    const Object* Of = nullptr;
    std::string_view Name;  // lives as long as the expression
    Value Shown;
  };

  struct Context {
    const std::map<std::string, Value>* Parameters = nullptr;
    // The current (animated) value of another object's property.
    std::function<Value(const Object&, std::string_view)> Property;
    // Where set, read in place of `Property`, at `PropertyTime`: the value
    // where it is kept, or `scratch` holding it. A frame evaluates hundreds
    // of expressions that read the same few properties.
    const Value& (*PropertyAt)(const Object&, std::string_view, double time,
                               std::optional<Value>& scratch) = nullptr;
    double PropertyTime = 0;
    // Where set, each read through `PropertyAt` is noted here, in the order
    // made: the value is the same for the same reads (expressions see no
    // time but through the properties they read).
    std::vector<PropertyRead>* Noted = nullptr;
    // `this.StartingValue`, `this.FinalValue`, `this.CurrentValue`.
    Value Starting, Final, Current;
    // Where set, these are read in place of the three above, uncopied.
    const Value *StartingAt = nullptr, *FinalAt = nullptr, *CurrentAt = nullptr;
    // The parameters as `Bind` resolved them from `Parameters`: names are
    // then found without a lookup.
    const std::vector<const Value*>* Bound = nullptr;
  };

  // Fails with a message naming what was refused.
  static base::Expected<std::shared_ptr<const Expression>> Parse(std::string_view text);

  // Throws `ExpressionError` when the values do not fit the operations
  // (a vector compared, an unknown parameter, a member a value lacks).
  Value Evaluate(const Context& context) const;
  const std::string& Text() const { return text_; }

  // Each parameter the text names, found once in `parameters` (null where it
  // has none), for `Context::Bound`. The pointers hold while the map keeps
  // its entries: an animation's parameters are fixed once it starts.
  std::vector<const Value*> Bind(const std::map<std::string, Value>& parameters) const;

  ~Expression();
  Expression(std::string text, std::unique_ptr<Node> root, std::vector<std::string> names);

 private:
  std::string text_;
  std::unique_ptr<Node> root_;
  std::vector<std::string> names_;  // the parameters named, in the order of their slots
};

}  // namespace oskel::rig::comp
