/*
 * Expands placeholders by mutual recursion: expanding text looks each placeholder up as a
 * parameter or evaluates it as an expression, and evaluating an expression expands the parameters
 * it names. A depth count travels through both paths and ends circular references with an error.
 * Finished results are shared in one cache keyed by the trimmed placeholder text, which holds only
 * as long as the layers stay unchanged.
 */
#include "rig/pack_build/template_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "rig/comp/expression.h"

namespace oskel::rig::packbuild {

namespace {

constexpr int kNestingLimit = 16;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::string* TemplateText::Find(std::string_view name) const {
  for (const ParameterLayer* layer : layers_) {
    // Null layers are allowed and skipped. The returned pointer refers into the layer.
    if (!layer) continue;
    if (auto it = layer->find(name); it != layer->end()) return &it->second;
  }
  return nullptr;
}

std::string TemplateText::Expand(std::string_view text) const {
  return Expand(text, 0);
}

const std::string& TemplateText::Filled(std::string_view name, const std::string& value,
                                        int depth) const {
  if (auto it = filled_.find(name); it != filled_.end()) return it->second;
  std::string text = Expand(value, depth + 1);
  // The reference stays valid while later entries are added, because std::map does not move its
  // elements.
  return filled_.emplace(std::string(name), std::move(text)).first->second;
}

std::string TemplateText::Expand(std::string_view text, int depth) const {
  // A parameter a whose text is "{{a}}" ends here instead of recursing without end.
  if (depth > kNestingLimit) throw TemplateError("placeholders nested more than 16 deep");
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos)
      throw TemplateError("unclosed placeholder at '" + std::string(text.substr(open, 24)) + "'");
    // Trimmed so that "{{ x }}" and "{{x}}" find the same parameter and share one cache entry.
    std::string_view inner = Trim(text.substr(open + 2, close - open - 2));
    // Parameters come first, so a name that is also a valid expression is replaced by its text and
    // need not be a number.
    if (const std::string* value = Find(inner))
      out += Filled(inner, *value, depth);
    else if (auto it = filled_.find(inner); it != filled_.end())
      out += it->second;
    else
      out += filled_.emplace(std::string(inner), Number(Evaluate(inner, depth))).first->second;
    at = close + 2;
  }
  return out;
}

double TemplateText::Evaluate(std::string_view expression) const {
  return Evaluate(expression, 0);
}

double TemplateText::Evaluate(std::string_view expression, int depth) const {
  auto parsed = comp::Expression::Parse(expression);
  if (!parsed) throw TemplateError("'" + std::string(expression) + "': " + parsed.error().message);
  // The names the expression reads, each filled and read as a number.
  std::map<std::string, comp::Value> numbers;
  // Collects just the parameters this expression mentions, so a non-numeric parameter elsewhere in
  // the layers does no harm.
  for (std::size_t at = 0; at < expression.size();) {
    unsigned char c = static_cast<unsigned char>(expression[at]);
    if (!std::isalpha(c) && c != '_') {
      // Skip a number whole, exponent included, so "1e3" names nothing.
      if (std::isdigit(c) || c == '.')
        while (at < expression.size() &&
               (std::isalnum(static_cast<unsigned char>(expression[at])) || expression[at] == '.'))
          ++at;
      else
        ++at;
      continue;
    }
    std::size_t start = at;
    while (at < expression.size() &&
           (std::isalnum(static_cast<unsigned char>(expression[at])) || expression[at] == '_'))
      ++at;
    std::string name(expression.substr(start, at - start));
    if (numbers.count(name)) continue;
    const std::string* value = Find(name);
    if (!value) continue;  // a function name, or unknown: the evaluator says which
    if (depth >= kNestingLimit) throw TemplateError("placeholders nested more than 16 deep");
    std::string_view t = Trim(Filled(name, *value, depth));
    double v = 0;
    // from_chars skips no leading blanks, hence the trim above, and the end check refuses partly
    // numeric text such as "12px".
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size())
      throw TemplateError("parameter '" + name + "' is not a number: '" + *value + "'");
    numbers[name] = v;
  }
  comp::Expression::Context context;
  context.Parameters = &numbers;
  try {
    comp::Value result = (*parsed)->Evaluate(context);
    if (const double* d = std::get_if<double>(&result)) return *d;
    throw TemplateError("'" + std::string(expression) + "' is not a number");
  } catch (const comp::ExpressionError& e) {
    throw TemplateError("'" + std::string(expression) + "': " + e.what());
  }
}

std::string TemplateText::Number(double value) {
  if (!std::isfinite(value)) throw TemplateError("a number that is not finite");
  double r = std::round(value * 10000) / 10000;
  // Rounding -0.00001 gives -0, which compares equal to 0 and is overwritten with a positive zero.
  if (r == 0) r = 0;  // no "-0"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", r);
  // Stripping zeros stops at the decimal point, so 2.5 goes from "2.5000" to "2.5" and 100 from
  // "100.0000" to "100." and then "100", its own zeros kept.
  std::string s = buffer;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace oskel::rig::packbuild
