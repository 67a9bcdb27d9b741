/*
 * Measures text widths in one locale per instance and remembers them by text, size and weight. A
 * lock covers lookup, measuring and storing, so threads can share the English and Chinese
 * instances, which are made on first use.
 */
#include "rig/text_measure_pango.h"

#include "base/never_destroyed.h"
#include "rig/gfx/canvas.h"

namespace oskel::rig {

double PangoTextMeasure::width(std::string_view text, double size, bool proportional) const {
  (void)proportional;
  return width(text, size, 500);
}

double PangoTextMeasure::width(std::string_view text, double size, int weight) const {
  std::lock_guard<std::mutex> g(lock_);
  auto key = std::make_tuple(std::string(text), size, weight);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  // Emptied whole, not entry by entry. The test comes before the insert, so the cache can hold
  // kCacheLimit + 1 widths.
  if (cache_.size() > kCacheLimit) cache_.clear();
  gfx::TextStyle style;
  style.Size = size;
  style.Weight = weight;
  style.Language = locale_;
  double w = gfx::TextMetrics::Width(text, style);
  cache_[key] = w;
  return w;
}

std::size_t PangoTextMeasure::CacheSize() const {
  std::lock_guard<std::mutex> g(lock_);
  return cache_.size();
}

const PangoTextMeasure& PangoTextMeasure::English() {
  static base::NeverDestroyed<PangoTextMeasure> m("en-us");
  return *m;
}

const PangoTextMeasure& PangoTextMeasure::Chinese() {
  static base::NeverDestroyed<PangoTextMeasure> m("zh-cn");
  return *m;
}

}  // namespace oskel::rig
