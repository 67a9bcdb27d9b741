#pragma once
// How wide a text will be, asked before anything is drawn. The stage host
// plugs in a measurer backed by the platform's text engine; the approximate
// measurer below is the fallback that needs none.

#include <memory>
#include <string>
#include <string_view>

namespace oskel::motion {

class ITextMeasure {
 public:
  virtual ~ITextMeasure() = default;

  // Width in DIPs of `text` set at font size `size`. `proportional` is true
  // for ordinary text and false for a string of figures (digits, perhaps
  // with a plus sign).
  virtual double width(std::string_view text, double size, bool proportional) const = 0;

  // Width at a numeric font weight (400 regular, 500 medium, 600 semibold).
  // By default the weight is ignored and the text measured as ordinary text.
  virtual double width(std::string_view text, double size, int weight) const {
    (void)weight;
    return width(text, size, true);
  }

  // Whether `other` measures as this one does; by default only itself.
  virtual bool sameAs(const ITextMeasure& other) const { return this == &other; }
  virtual std::string toString() const { return "ITextMeasure"; }
};

// Estimates widths from a factor per UTF-16 code unit; holds no state, so one
// instance can serve everything.
class ApproximateMeasure final : public ITextMeasure {
 public:
  using ITextMeasure::width;
  double width(std::string_view text, double size, bool proportional) const override;

  // Holds no state, so every approximate measurer measures alike.
  bool sameAs(const ITextMeasure& other) const override;
  std::string toString() const override { return "ApproximateMeasure"; }

  // The instance everything can share; never destroyed.
  static const std::shared_ptr<const ApproximateMeasure>& shared();
};

}  // namespace oskel::motion
