/*
 * Checks that {{...}} placeholders are filled from a stack of parameter layers, earlier layers
 * first, and that text which cannot be filled throws TemplateError.
 */
#include "rig/pack_build/template_text.h"

#include <gtest/gtest.h>

namespace oskel::rig::packbuild {
namespace {

TEST(TemplateText, FillsNamesAndArithmeticThroughTheLayers) {
  ParameterLayer clip{{"face", "<eye x=\"{{EX}}\"/>"}, {"colour", "#ff0000"}};
  ParameterLayer character{{"colour", "#00ff00"}, {"gap", "0.25"}};
  ParameterLayer body{{"MX", "50"}, {"W", "60"}};
  // EX is itself a template: {{face}} brings in {{EX}}, which becomes 50 - 60 * 0.25 = 35, because
  // character's gap of 0.25 hides the 0.5 given here.
  ParameterLayer defaults{{"EX", "{{MX-W*gap}}"}, {"gap", "0.5"}};
  TemplateText t({&clip, &character, &body, &defaults});
  struct Case {
    const char* text;
    const char* filled;
  } cases[] = {
      {"{{colour}}", "#ff0000"},             // the first layer wins
      {"{{face}}", "<eye x=\"35\"/>"},       // nested placeholders, character's gap
      {"{{ EX + 1 }}", "36"},                // a named expression inside arithmetic
      {"{{-MX}} {{(MX+W)/4}}", "-50 27.5"},  // unary minus, parentheses
      {"{{1/3}}", "0.3333"},                 // four decimals at most
      {"{{0.00001-0.00001}}", "0"},          // never "-0"
      {"plain text, no placeholders", "plain text, no placeholders"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Expand(c.text), c.filled) << c.text;
}

TEST(TemplateText, RefusesWhatItCannotFill) {
  ParameterLayer p{{"n", "4"}, {"word", "red"}, {"loop", "{{loop}}"}};
  TemplateText t({&p});
  // In turn: an unknown name, a word used as a number, division by zero, a missing operand, an
  // open parenthesis, an open placeholder, a parameter that names itself and an unknown character.
  const char* bad[] = {"{{missing}}", "{{n*word}}", "{{n/0}}",  "{{n+}}",
                       "{{(n}}",      "{{n",        "{{loop}}", "{{n $ 2}}"};
  for (const char* text : bad) EXPECT_THROW(t.Expand(text), TemplateError) << text;
}

}  // namespace
}  // namespace oskel::rig::packbuild
