#include "rig/pack_build/template_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

namespace oskel::rig::packbuild {

namespace {

constexpr int kNestingLimit = 16;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Recursive descent over + - * / ( ) numbers and names.
class Arithmetic {
 public:
  Arithmetic(std::string_view text, const std::function<double(std::string_view)>& name) : text_(text), name_(name) {}

  double Run() {
    double v = Sum();
    Skip();
    if (at_ != text_.size()) Fail("unexpected '" + std::string(text_.substr(at_, 1)) + "'");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw TemplateError("expression '" + std::string(text_) + "': " + why);
  }
  void Skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool Take(char c) {
    Skip();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  double Sum() {
    double v = Product();
    for (;;) {
      if (Take('+')) v += Product();
      else if (Take('-')) v -= Product();
      else return v;
    }
  }
  double Product() {
    double v = Unary();
    for (;;) {
      if (Take('*')) v *= Unary();
      else if (Take('/')) {
        double d = Unary();
        if (d == 0) Fail("division by zero");
        v /= d;
      } else return v;
    }
  }
  double Unary() {
    if (Take('-')) return -Unary();
    if (Take('+')) return Unary();
    return Primary();
  }
  double Primary() {
    if (++depth_ > 64) Fail("nested too deeply");
    Skip();
    if (Take('(')) {
      double v = Sum();
      if (!Take(')')) Fail("missing ')'");
      --depth_;
      return v;
    }
    if (at_ >= text_.size()) Fail("ends early");
    char c = text_[at_];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      double v = 0;
      auto [end, ec] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), v);
      if (ec != std::errc()) Fail("bad number");
      at_ = static_cast<std::size_t>(end - text_.data());
      --depth_;
      return v;
    }
    std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' ||
                                  text_[at_] == '.'))
      ++at_;
    if (start == at_) Fail("unexpected '" + std::string(1, c) + "'");
    double v = name_(text_.substr(start, at_ - start));
    --depth_;
    return v;
  }

  std::string_view text_;
  const std::function<double(std::string_view)>& name_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

const std::string* TemplateText::Find(std::string_view name) const {
  for (const ParameterLayer* layer : layers_) {
    if (!layer) continue;
    if (auto it = layer->find(name); it != layer->end()) return &it->second;
  }
  return nullptr;
}

std::string TemplateText::Expand(std::string_view text) const { return Expand(text, 0); }

const std::string& TemplateText::Filled(std::string_view name, const std::string& value, int depth) const {
  if (auto it = filled_.find(name); it != filled_.end()) return it->second;
  std::string text = Expand(value, depth + 1);
  return filled_.emplace(std::string(name), std::move(text)).first->second;
}

std::string TemplateText::Expand(std::string_view text, int depth) const {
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
    std::string_view inner = Trim(text.substr(open + 2, close - open - 2));
    if (const std::string* value = Find(inner)) out += Filled(inner, *value, depth);
    else out += Number(Evaluate(inner, depth));
    at = close + 2;
  }
  return out;
}

double TemplateText::Evaluate(std::string_view expression) const { return Evaluate(expression, 0); }

double TemplateText::Evaluate(std::string_view expression, int depth) const {
  std::function<double(std::string_view)> name = [this, expression, depth](std::string_view n) -> double {
    const std::string* value = Find(n);
    if (!value) throw TemplateError("unknown parameter '" + std::string(n) + "' in '" + std::string(expression) + "'");
    if (depth >= kNestingLimit) throw TemplateError("placeholders nested more than 16 deep");
    const std::string& expanded = Filled(n, *value, depth);
    double v = 0;
    std::string_view t = Trim(expanded);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size())
      throw TemplateError("parameter '" + std::string(n) + "' is not a number: '" + *value + "'");
    return v;
  };
  return Arithmetic(expression, name).Run();
}

std::string TemplateText::Number(double value) {
  if (!std::isfinite(value)) throw TemplateError("a number that is not finite");
  double r = std::round(value * 10000) / 10000;
  if (r == 0) r = 0;  // no "-0"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", r);
  std::string s = buffer;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace oskel::rig::packbuild
