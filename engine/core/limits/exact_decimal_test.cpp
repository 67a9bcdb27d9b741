/*
 * Checks parsing, printing, arithmetic and rounding mostly through decimal text, so the expected
 * values read as written. The cases sit close to the limits of 38 digits and of 64-bit integers,
 * where a result changes from exact to refused.
 */
#include "engine/core/limits/exact_decimal.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskel::engine {
namespace {

using Status = ExactDecimal::Status;

// The text must parse, since the result is dereferenced without a test.
ExactDecimal d(const char* text) {
  return *ExactDecimal::parse(text);
}

TEST(ExactDecimal, ParseAndPrint) {
  const struct {
    const char* text;
    const char* printed;
  } good[] = {{"0", "0"},
              {"0.000001", "0.000001"},
              {"3.750", "3.75"},
              {"-12.5", "-12.5"},
              {"1000", "1000"},
              {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999"}};
  for (const auto& c : good) EXPECT_EQ(d(c.text).toString(), c.printed) << c.text;
  // The last text has 39 significant digits, one more than fits.
  for (const char* bad : {"", ".5", "5.", "1e3", "+1", "1,5", " 1", "1.2.3",
                          "123456789012345678901234567890123456789"})
    EXPECT_FALSE(ExactDecimal::parse(bad)) << bad;
}

TEST(ExactDecimal, ExactArithmeticOrAReason) {
  const auto product = ExactDecimal::multiply(d("3.75"), ExactDecimal::fromInt64(1000003));
  EXPECT_EQ(product.status, Status::exact);
  EXPECT_EQ(product.value.toString(), "3750011.25");
  const auto sum = ExactDecimal::add(product.value, d("0.000001"));
  EXPECT_EQ(sum.value.toString(), "3750011.250001");
  EXPECT_EQ(ExactDecimal::add(d("1"), d("-1.5")).value.toString(), "-0.5");

  const auto big = d("12345678901234567890123456789012345678");
  // The product is about 1.11 × 10^38: it fits in 128 bits but has 39 digits, so the digit limit
  // is what refuses it.
  EXPECT_EQ(ExactDecimal::multiply(big, d("9")).status, Status::lossOfPrecision);
  // Aligning to 10^-1 would give the larger operand a 39th digit.
  EXPECT_EQ(ExactDecimal::add(big, d("0.1")).status, Status::lossOfPrecision);
  EXPECT_EQ(ExactDecimal::add(d("99999999999999999999999999999999999999"), d("1")).value.toString(),
            "100000000000000000000000000000000000000");  // carries into an exponent
  EXPECT_EQ(ExactDecimal::add(ExactDecimal::notANumber(), d("1")).status, Status::notANumber);
}

TEST(ExactDecimal, Rounding) {
  using R = ExactDecimal::Rounding;
  // Negative cases tell the two modes apart: -2.4 goes to -2 by half up but to -3 by down.
  const struct {
    const char* text;
    std::int64_t halfUp;
    std::int64_t down;
  } cases[] = {{"1234.5", 1235, 1234}, {"1234.9", 1235, 1234}, {"1234.49", 1234, 1234},
               {"-2.5", -3, -3},       {"-2.4", -2, -3},       {"0.0000001", 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(d(c.text).roundedToInt64(R::halfUp), c.halfUp) << c.text;
    EXPECT_EQ(d(c.text).roundedToInt64(R::down), c.down) << c.text;
  }
  EXPECT_EQ(d("9223372036854775807").roundedToInt64(R::down),
            std::numeric_limits<std::int64_t>::max());
  // Half up would reach 2^63, one beyond the largest 64-bit value.
  EXPECT_FALSE(d("9223372036854775807.5").roundedToInt64(R::halfUp));
  EXPECT_FALSE(d("9223372036854775808").roundedToInt64(R::down));
  EXPECT_EQ(ExactDecimal::compare(d("9223372036854775808"), ExactDecimal::fromInt64(INT64_MAX)), 1);
  EXPECT_EQ(ExactDecimal::compare(d("6"), d("3.75")), 1);
  // Both parse to the same stripped form, so the difference is zero.
  EXPECT_EQ(ExactDecimal::compare(d("6.00"), d("6")), 0);
}

}  // namespace
}  // namespace oskel::engine
