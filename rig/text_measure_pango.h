#pragma once
// The island's text measure for the stage: widths set with the same text
// engine that draws the labels (pango here), one measurer per language,
// with a small cache because the stage lays out the same labels every frame.

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "motion/vocabulary/text_measure.h"

namespace oskel::rig {

class PangoTextMeasure final : public motion::ITextMeasure {
 public:
  static constexpr std::size_t kCacheLimit = 1024;

  explicit PangoTextMeasure(std::string locale) : locale_(std::move(locale)) {}

  using motion::ITextMeasure::width;
  // At the medium weight (500), whatever `proportional` says.
  double width(std::string_view text, double size, bool proportional) const override;
  double width(std::string_view text, double size, int weight) const override;
  std::string toString() const override { return "PangoTextMeasure(" + locale_ + ")"; }

  // The two the programs use, made once and never destroyed.
  static const PangoTextMeasure& English();
  static const PangoTextMeasure& Chinese();

  std::size_t CacheSize() const;

 private:
  std::string locale_;
  mutable std::mutex lock_;
  mutable std::map<std::tuple<std::string, double, int>, double> cache_;
};

}  // namespace oskel::rig
