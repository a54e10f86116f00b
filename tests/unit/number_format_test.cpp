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
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/message_rules.h"
#include "render/row_engine.h"
#include "render/text_format.h"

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

constexpr std::int64_t kPowersOfTen[14] = {1,       10,       100,       1000,       10000,       100000,       1000000,
                                          10000000, 100000000, 1000000000, 10000000000, 100000000000, 1000000000000,
                                          10000000000000};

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

// Millions of values against snprintf, in the precisions in use and the
// others the exact formatter takes (0 to 19 decimals): every bit pattern
// (huge, denormal, NaN), measurement-like values, and dyadic fractions, whose
// decimal expansions end in a 5 and so land exactly on a rounding tie at some
// precision.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomValues = 100000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRandomValues = 100000;
#else
constexpr int kRandomValues = 700000;
#endif
#else
constexpr int kRandomValues = 700000;
#endif

class SplitMix {
 public:
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 20261218;
};

double RandomValue(SplitMix& random, int kind) {
  const std::uint64_t r = random.Next();
  switch (kind) {
    case 0:  // any bit pattern at all
      return std::bit_cast<double>(r);
    case 1: {  // any exponent that keeps the value below 2^70
      const std::uint64_t exponent = (r >> 52) % (1023 + 70);
      return std::bit_cast<double>((r & 0x800FFFFFFFFFFFFFull) | (exponent << 52));
    }
    case 2:  // coordinates, angles and small deviations
      return std::ldexp(static_cast<double>(static_cast<std::int64_t>(r) >> 11), -static_cast<int>(r % 80));
    case 3: {  // a decimal number with few digits, as typed into a dialog
      const double scaled = static_cast<double>(static_cast<std::int64_t>(r >> 24) - (1ll << 39));
      return scaled / static_cast<double>(kPowersOfTen[r % 14]);
    }
    default: {  // j * 2^-k: exact ties at precision k-1 and above
      const int k = static_cast<int>(r % 64);
      const std::uint64_t j = (r >> 8) & ((1ull << (r % 53)) - 1);
      const double v = std::ldexp(static_cast<double>(j), -k);
      return (r >> 63) != 0 ? -v : v;
    }
  }
}

TEST(NumberFormat, FixedPointMatchesPrintfOnMillionsOfValues) {
  SplitMix random;
  int failures = 0;
  long compared = 0;
  char ours[kFixedRoom + 1];
  char theirs[kFixedRoom + 1];
  constexpr int kInUse[] = {6, 8, 10};
  for (int i = 0; i < kRandomValues && failures < 10; ++i) {
    // Values of 2^64 and more go to std::to_chars, and printf is slow on
    // them: one in 64 is enough to hold that path to printf's digits.
    const double value = RandomValue(random, i % 64 == 0 ? 0 : 1 + i % 4);
    // Each value in the three precisions in use and one other.
    const int other = static_cast<int>(random.Next() % 21);
    for (int precision : {kInUse[0], kInUse[1], kInUse[2], other}) {
      const int n = std::snprintf(theirs, sizeof theirs, "%.*f", precision, value);
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof theirs) continue;  // longer than any field
      const char* end = WriteFixed(ours, value, precision);
      ++compared;
      if (std::string_view(ours, static_cast<std::size_t>(end - ours)) != std::string_view(theirs, n)) {
        ADD_FAILURE() << "%." << precision << "f of " << std::hexfloat << value << ": ours "
                      << std::string_view(ours, static_cast<std::size_t>(end - ours)) << ", printf " << theirs;
        ++failures;
      }
    }
  }
  EXPECT_GT(compared, 3L * kRandomValues);
}

TEST(NumberFormat, FixedPointMatchesPrintfAtEveryPowerOfTwoAndItsNeighbours) {
  // The values around each power of two and each power of ten, where the
  // integer part gains a digit or the exact path hands over to to_chars.
  std::vector<double> values;
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
  }
  for (double p = 1; p < 1e25; p *= 10) {
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), p - 0.5, p + 0.5});
  }
  for (double v : values) {
    for (int precision = 0; precision <= 20; ++precision) {
      if (std::fabs(v) >= 0x1p64 && precision != 6) continue;  // not the exact path: one precision will do
      for (double signed_v : {v, -v}) {
        char ours[kFixedRoom + 1];
        char theirs[kFixedRoom + 1];
        const int n = std::snprintf(theirs, sizeof theirs, "%.*f", precision, signed_v);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof theirs) continue;
        const char* end = WriteFixed(ours, signed_v, precision);
        ASSERT_EQ(std::string_view(ours, static_cast<std::size_t>(end - ours)), std::string_view(theirs, n))
            << "%." << precision << "f of " << std::hexfloat << signed_v;
      }
    }
  }
}

// The writer of the values measurements hold (2^-11 up to 2^26 with up to
// 8 decimals) and the general one take turns at the ends of that range:
// every binade from 2^-14 to 2^29 with random mantissas, the exact ties of
// each binade (j * 2^-k with the last bits of j set), both signs and the
// precisions on either side of the switch.
TEST(NumberFormat, FixedPointMatchesPrintfInEveryBinadeAroundTheCommonRange) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kPerBinade = 40;
#else
  constexpr int kPerBinade = 400;
#endif
  SplitMix random;
  char ours[kFixedRoom + 1];
  char theirs[kFixedRoom + 1];
  int failures = 0;
  for (int e = -14; e <= 29 && failures < 10; ++e) {
    for (int i = 0; i < kPerBinade && failures < 10; ++i) {
      const std::uint64_t r = random.Next();
      const std::uint64_t mantissa = (1ull << 52) | (r & ((1ull << 52) - 1));
      double value = std::ldexp(static_cast<double>(mantissa), e - 52);
      // Every fourth value a tie at some precision: few significant bits.
      if (i % 4 == 3) value = std::ldexp(std::floor(std::ldexp(value, 8 + static_cast<int>(r >> 60))), -8 - static_cast<int>(r >> 60));
      for (double v : {value, -value}) {
        for (int precision = 0; precision <= 10; ++precision) {
          const int n = std::snprintf(theirs, sizeof theirs, "%.*f", precision, v);
          const char* end = WriteFixed(ours, v, precision);
          if (std::string_view(ours, static_cast<std::size_t>(end - ours)) != std::string_view(theirs, n)) {
            ADD_FAILURE() << "%." << precision << "f of " << std::hexfloat << v << ": ours "
                          << std::string_view(ours, static_cast<std::size_t>(end - ours)) << ", printf " << theirs;
            ++failures;
          }
        }
      }
    }
  }
}

// The decimals are written in runs of pairs, with their leading zeros: every
// run of one to five decimals in full, and of six to eight in steps, each
// after an integer part of every length the common writer takes.
TEST(NumberFormat, DecimalsOfEveryRunLengthKeepTheirLeadingZeros) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::int64_t kStep = 9973;
#else
  constexpr std::int64_t kStep = 997;
#endif
  char ours[kFixedRoom + 1];
  char theirs[kFixedRoom + 1];
  int failures = 0;
  const double integers[] = {0, 7, 42, 999, 1234, 56789, 654321, 9876543, 33554431};
  for (int precision = 1; precision <= 8 && failures < 10; ++precision) {
    const std::int64_t scale = kPowersOfTen[precision];
    const std::int64_t step = precision <= 5 ? 1 : kStep;
    for (std::int64_t j = 0; j < scale && failures < 10; j += step) {
      const double integer = integers[j % 9];
      const double v = integer + static_cast<double>(j) / static_cast<double>(scale);
      const int n = std::snprintf(theirs, sizeof theirs, "%.*f", precision, v);
      const char* end = WriteFixed(ours, v, precision);
      if (std::string_view(ours, static_cast<std::size_t>(end - ours)) != std::string_view(theirs, n)) {
        ADD_FAILURE() << "%." << precision << "f of " << std::hexfloat << v << ": ours "
                      << std::string_view(ours, static_cast<std::size_t>(end - ours)) << ", printf " << theirs;
        ++failures;
      }
    }
  }
}

// Integers of every length, around every power of ten, and a dense run of
// the small ones that counters and times hold.
TEST(NumberFormat, IntegersOfEveryLengthMatchPrintf) {
  std::vector<std::int64_t> values;
  for (std::int64_t v = -100000; v <= 1100000; ++v) values.push_back(v);
  for (std::int64_t k = 0, p = 1; k <= 18; ++k, p = k <= 18 ? p * 10 : p)
    for (std::int64_t v : {p - 1, p, p + 1, 2 * p - 1, 9 * p}) values.insert(values.end(), {v, -v});
  values.insert(values.end(), {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1, INT32_MAX, INT32_MIN});
  SplitMix random;
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t r = random.Next();
    values.push_back(static_cast<std::int64_t>(r) >> (r % 64));
  }
  int failures = 0;
  for (std::int64_t v : values) {
    char ours[kIntRoom];
    char theirs[32];
    const int n = std::snprintf(theirs, sizeof theirs, "%ld", static_cast<long>(v));
    const char* end = WriteInt(ours, v);
    if (std::string_view(ours, static_cast<std::size_t>(end - ours)) != std::string_view(theirs, n)) {
      ADD_FAILURE() << "%ld of " << v << ": ours " << std::string_view(ours, static_cast<std::size_t>(end - ours));
      if (++failures >= 10) break;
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
