// The numbers of every field line are formatted into a buffer instead of with
// printf; these tests hold the result byte-identical to C's snprintf for each
// conversion the protocol listing uses, on the values where formatters differ:
// signed zeros, denormals, huge values, infinities, NaNs of both signs and
// values that round at the last printed digit.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/message_rules.h"
#include "protocol/row_engine.h"
#include "protocol/text_format.h"

namespace kesto {
namespace {

std::string Printf(const char* format, auto... values) {
  char buffer[1024];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  EXPECT_GE(n, 0);
  EXPECT_LT(static_cast<std::size_t>(n), sizeof buffer);
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string Fixed(double value, int precision) {
  TextBuffer out;
  AppendFixed(out, value, precision);
  return fmt::to_string(out);
}

std::string Int(std::int64_t value) {
  TextBuffer out;
  AppendInt(out, value);
  return fmt::to_string(out);
}

// A NaN with its sign bit set: printf writes "-nan" for it.
double NegativeNan() { return std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0); }

const std::vector<double> kDoubles = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    5e-324,                    // smallest denormal
    -5e-324,
    DBL_MIN,
    1e-7,                      // prints as zero at six decimals
    -1e-9,                     // a negative value that rounds to "-0.000000"
    5e-7,                      // just below the half of the sixth decimal: rounds down
    1.5e-6,
    0.1234565,                 // rounding at the seventh digit
    0.9999995,                 // carries into the integer part
    -0.99999995,
    999999.9999995,
    0.123456785,               // rounding at the ninth digit ("%.8f")
    0.12345678905,             // rounding at the eleventh digit ("%.10f")
    2.0000000000499999,
    1250.123456,
    -340.5,
    123456789012345678.0,
    1e300,
    -1e300,
    DBL_MAX,
    -DBL_MAX,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    NegativeNan(),
};

// f32 fields are widened to double before they are printed.
const std::vector<float> kFloats = {
    0.0f, -0.0f, 0.1f, -0.1f, 1.0f / 3.0f, 16777217.0f, 1e-45f, FLT_MIN, FLT_MAX, -FLT_MAX, 2.5e-7f,
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f),
};

const std::vector<std::int64_t> kIntegers = {
    0, 1, -1, 42, -42, 999, 65535, -32768, 32767, INT32_MAX, INT32_MIN,
};

TEST(NumberFormat, FixedPointMatchesPrintfForEveryPrecisionInUse) {
  struct Conversion {
    const char* format;
    int precision;
  };
  const Conversion conversions[] = {{"%f", 6}, {"%.8f", 8}, {"%.10f", 10}};
  for (const Conversion& c : conversions) {
    for (double v : kDoubles) EXPECT_EQ(Fixed(v, c.precision), Printf(c.format, v)) << c.format << " of " << v;
    for (float f : kFloats) {
      const double widened = static_cast<double>(f);
      EXPECT_EQ(Fixed(widened, c.precision), Printf(c.format, widened)) << c.format << " of f32 " << f;
    }
  }
}

TEST(NumberFormat, NansOfBothSignsAndInfinitiesReadAsPrintfWritesThem) {
  // Spelled out, so that a C library that changed its spelling would show here too.
  EXPECT_EQ(Fixed(std::numeric_limits<double>::quiet_NaN(), 6), "nan");
  EXPECT_EQ(Fixed(NegativeNan(), 6), "-nan");
  EXPECT_EQ(Fixed(std::numeric_limits<double>::infinity(), 8), "inf");
  EXPECT_EQ(Fixed(-std::numeric_limits<double>::infinity(), 10), "-inf");
  EXPECT_EQ(Fixed(-0.0, 6), "-0.000000");
}

TEST(NumberFormat, IntegersMatchPrintfLongAndInt) {
  for (std::int64_t v : kIntegers) {
    EXPECT_EQ(Int(v), Printf("%ld", static_cast<long>(v))) << v;
    EXPECT_EQ(Int(v), Printf("%d", static_cast<int>(v))) << v;
  }
}

// The same through the row engine: a line's own format string, with every
// conversion in use, filled from message bytes, against snprintf with that
// very format string.
TEST(NumberFormat, RowLinesMatchPrintfWithTheirOwnFormatString) {
  // A line carries at most four values: two lines cover the six conversions.
  constexpr std::string_view kFormat1 = "%f / %.8f / %.10f | %ld\n";
  constexpr std::string_view kFormat2 = "%d | %f\n";
  constexpr Row kRows[] = {Line(kFormat1, {F64(0), F64(8), F64(16), I32(24)}), Line(kFormat2, {I16(28), F32(30)})};
  const std::string c_format = std::string(kFormat1) + std::string(kFormat2);
  struct Case {
    double a, b, c;
    std::int32_t l;
    std::int16_t d;
    float f;
  };
  const Case cases[] = {
      {0.0, -0.0, 5e-324, 0, 0, 0.0f},
      {1e300, -1e300, 0.12345678905, INT32_MIN, -1, 0.1f},
      {std::numeric_limits<double>::infinity(), NegativeNan(), std::numeric_limits<double>::quiet_NaN(), INT32_MAX,
       -32768, -std::numeric_limits<float>::infinity()},
      {0.9999995, 0.123456785, -1e-11, -1, 32767, std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f)},
  };
  for (const Case& c : cases) {
    std::uint8_t bytes[34];
    // Protocol values are little-endian, as is the machine the tests run on.
    static_assert(std::endian::native == std::endian::little);
    auto put = [&](std::size_t at, const void* value, std::size_t n) { std::memcpy(bytes + at, value, n); };
    put(0, &c.a, 8);
    put(8, &c.b, 8);
    put(16, &c.c, 8);
    put(24, &c.l, 4);
    put(28, &c.d, 2);
    put(30, &c.f, 4);
    TextBuffer out;
    for (const Row& row : kRows) PrintRow(out, Reader(bytes), row, 0, 0);
    EXPECT_EQ(fmt::to_string(out), Printf(c_format.c_str(), c.a, c.b, c.c, static_cast<long>(c.l), static_cast<int>(c.d),
                                          static_cast<double>(c.f)));
  }
}

}  // namespace
}  // namespace kesto
