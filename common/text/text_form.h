#pragma once
// The record text form used in journals, descriptions and signatures:
// "Name { A = 1, B = text, C = True }". An absent value prints nothing, a list
// its length in brackets, numbers in the invariant culture (a point, no
// grouping; doubles in their shortest round-trip form).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace oskel::common {

class TextForm {
 public:
  explicit TextForm(std::string_view name) : text_(name) { text_ += " { "; }

  TextForm& field(std::string_view name, std::string_view value) {
    if (!first_) text_ += ", ";
    first_ = false;
    text_ += name;
    text_ += " = ";
    text_ += value;
    return *this;
  }
  TextForm& number(std::string_view name, std::int64_t value) { return field(name, digits(value)); }
  TextForm& unsignedNumber(std::string_view name, std::uint64_t value) {
    return field(name, digits(value));
  }
  template <typename T>
  TextForm& optionalNumber(std::string_view name, const std::optional<T>& value) {
    return field(name, value ? digits(*value) : std::string());
  }
  TextForm& real(std::string_view name, double value) { return field(name, realText(value)); }
  TextForm& optionalText(std::string_view name, const std::optional<std::string>& value) {
    return field(name, value ? std::string_view(*value) : std::string_view());
  }
  // A nested record's own text form, or nothing when it is absent.
  template <typename T>
  TextForm& optionalRecord(std::string_view name, const std::optional<T>& value) {
    return field(name, value ? value->toString() : std::string());
  }
  TextForm& flag(std::string_view name, bool value) {
    return field(name, value ? "True" : "False");
  }
  TextForm& list(std::string_view name, std::size_t size) {
    return field(name, "[" + digits(size) + "]");
  }

  std::string done() {
    text_ += first_ ? "}" : " }";
    return std::move(text_);
  }

  static std::string realText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return base::formatShortestDouble(value);
  }

 private:
  template <typename T>
  static std::string digits(T value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }

  std::string text_;
  bool first_ = true;
};

}  // namespace oskel::common
