#include "motion/vocabulary/text_measure.h"

#include <utf8proc.h>

#include "base/never_destroyed.h"
#include "base/utf8.h"

namespace oskel::motion {
namespace {

double proportionalFactor(char16_t u) {
  if (u == u' ') return 0.27;
  if (u == u'\'' || u == u',' || u == u'.' || u == u':') return 0.30;
  if (u >= u'0' && u <= u'9') return 0.62;
  if (u >= u'A' && u <= u'Z') return 0.66;
  if (u < u'a') return 0.55;  // controls, other punctuation, [ \ ] ^ _ `
  if (u == u'i' || u == u'j' || u == u'l') return 0.25;
  if (u == u'm' || u == u'w') return 0.85;
  if (u <= u'z') return 0.53;
  if (u == 0x00B7) return 0.30;
  if (u < 0x2E80) return 0.55;
  return 1.0;  // CJK, kana, Hangul, full-width forms and surrogate halves
}

double figureFactor(char16_t u) {
  if (u == u'+') return 0.50;
  if (u >= u'0' && u <= u'9') return 0.49;
  // Other scripts' digits count as figures too; a lone surrogate half is
  // category Cs and counts as any other unit.
  if (u >= 0x0100 && utf8proc_category(static_cast<utf8proc_int32_t>(u)) == UTF8PROC_CATEGORY_ND)
    return 0.49;
  return 0.45;
}

}  // namespace

double ApproximateMeasure::width(std::string_view text, double size, bool proportional) const {
  double sum = 0;
  for (char16_t u : base::utf8ToUtf16(text))
    sum += proportional ? proportionalFactor(u) : figureFactor(u);
  return sum * size;
}

bool ApproximateMeasure::sameAs(const ITextMeasure& other) const {
  return dynamic_cast<const ApproximateMeasure*>(&other) != nullptr;
}

const std::shared_ptr<const ApproximateMeasure>& ApproximateMeasure::shared() {
  static const base::NeverDestroyed<std::shared_ptr<const ApproximateMeasure>> instance(
      std::make_shared<ApproximateMeasure>());
  return *instance;
}

}  // namespace oskel::motion
