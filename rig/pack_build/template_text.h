#pragma once
// Fills the placeholders of an art template. A placeholder is "{{" text "}}":
// a name that the parameters hold is replaced by its text (which may hold
// placeholders of its own); anything else is an expression of the rig's
// expression language over numeric parameters (arithmetic, parentheses, Abs,
// Clamp and the like), so a template can place parts relative to a
// character's body without a copy per character.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::rig::packbuild {

class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parameters are looked up in order: the first layer that has a name wins.
using ParameterLayer = std::map<std::string, std::string, std::less<>>;

class TemplateText {
 public:
  explicit TemplateText(std::vector<const ParameterLayer*> layers) : layers_(std::move(layers)) {}

  // Throws `TemplateError` naming the placeholder for an unknown name, a
  // malformed expression, an unclosed "{{", or nesting past 16 levels.
  std::string Expand(std::string_view text) const;

  // The value of one arithmetic expression over the parameters; a
  // parameter's text is expanded before it is read as a number.
  double Evaluate(std::string_view expression) const;

  // Shortest plain decimal for drawing coordinates: at most 4 decimals, no
  // exponent, no "-0".
  static std::string Number(double value);

 private:
  std::string Expand(std::string_view text, int depth) const;
  double Evaluate(std::string_view expression, int depth) const;
  const std::string* Find(std::string_view name) const;
  // A named parameter's text with its placeholders filled; the layers do
  // not change, so each name (and each expression) is filled once.
  const std::string& Filled(std::string_view name, const std::string& value, int depth) const;

  std::vector<const ParameterLayer*> layers_;
  mutable std::map<std::string, std::string, std::less<>> filled_;
};

}  // namespace oskel::rig::packbuild
