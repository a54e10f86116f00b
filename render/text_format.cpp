#include "render/text_format.h"

#include <bit>
#include <cstring>

namespace kesto {
namespace {

constexpr std::uint64_t kPowersOf10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

[[gnu::always_inline]] inline int DecimalDigits(std::uint64_t v) {
  // An estimate from the bit length, corrected by one comparison.
  // With the lowest bit set, 0 counts as the one digit it is printed with
  // and no other count changes (every 10^k from 10 on is even).
  v |= 1;
  const int bits = 64 - std::countl_zero(v);
  const int digits = (bits * 1233) >> 12;  // floor(bits * log10(2)), at most 19
  return digits + (v >= kPowersOf10[digits] ? 1 : 0);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits by multiplication: v < 10^n times ceil(2^57 / 10^(n-2)) holds
// v / 10^(n-2) as a fixed-point number with 57 fraction bits, its integer
// part the leading pair of digits; each multiplication of the fraction by
// 100 moves the next pair into the integer part. The rounding up of the
// reciprocal errs by less than v < 2^27, far below the 2^57 / 10^6 that
// separates two fractions of an 8-digit value, so every pair is exact.
// No division, one multiply per pair.
constexpr int kPairShift = 57;
constexpr std::uint64_t kPairMask = (1ull << kPairShift) - 1;
constexpr std::uint64_t Reciprocal(int n) { return ((1ull << kPairShift) + kPowersOf10[n] - 1) / kPowersOf10[n]; }
constexpr std::uint64_t kReciprocals[7] = {Reciprocal(0), Reciprocal(1), Reciprocal(2), Reciprocal(3),
                                           Reciprocal(4), Reciprocal(5), Reciprocal(6)};

// Writes exactly kCount (1 to 8) decimal digits of v < 10^kCount, leading
// zeros included: a straight run of multiplications, one per pair.
template <int kCount>
[[gnu::always_inline]] inline char* WriteDigitRun(char* to, std::uint32_t v) {
  std::uint64_t y;
  if constexpr ((kCount & 1) != 0) {
    y = v * kReciprocals[kCount - 1];
    *to++ = static_cast<char>('0' + (y >> kPairShift));
  } else {
    y = v * kReciprocals[kCount - 2];
    std::memcpy(to, kDigitPairs + 2 * (y >> kPairShift), 2);
    to += 2;
  }
  for (int pair = 0; pair < (kCount - 1) / 2; ++pair) {
    y = (y & kPairMask) * 100;
    std::memcpy(to, kDigitPairs + 2 * (y >> kPairShift), 2);
    to += 2;
  }
  return to;
}

// Writes exactly `count` (1 to 8) decimal digits of v < 10^count, leading
// zeros included.
[[gnu::always_inline]] inline char* WriteShortDigits(char* to, std::uint32_t v, int count) {
  switch (count) {
    case 1: return WriteDigitRun<1>(to, v);
    case 2: return WriteDigitRun<2>(to, v);
    case 3: return WriteDigitRun<3>(to, v);
    case 4: return WriteDigitRun<4>(to, v);
    case 5: return WriteDigitRun<5>(to, v);
    case 6: return WriteDigitRun<6>(to, v);
    case 7: return WriteDigitRun<7>(to, v);
    default: return WriteDigitRun<8>(to, v);
  }
}

// Writes exactly `count` (1 to 20) decimal digits of v, leading zeros
// included.
char* WriteDigits(char* to, std::uint64_t v, int count) {
  constexpr std::uint64_t kE8 = 100000000;
  if (count <= 8) return WriteShortDigits(to, static_cast<std::uint32_t>(v), count);
  const std::uint64_t high = v / kE8;
  const auto low = static_cast<std::uint32_t>(v % kE8);
  if (count <= 16) {
    to = WriteShortDigits(to, static_cast<std::uint32_t>(high), count - 8);
  } else {
    to = WriteShortDigits(to, static_cast<std::uint32_t>(high / kE8), count - 16);
    to = WriteShortDigits(to, static_cast<std::uint32_t>(high % kE8), 8);
  }
  return WriteShortDigits(to, low, 8);
}

constexpr int kLongestExactPrecision = 19;
// At most a sign, 20 integer digits, the point and 19 decimals.
constexpr std::size_t kExactRoom = 48;

// The exact path: |value| < 2^64, finite, precision 0..19. Returns the end.
[[gnu::noinline]] char* WriteFixedExact(char* to, double value, int precision) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  if ((bits >> 63) != 0) *to++ = '-';
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((1ull << 52) - 1);
  int exponent;  // value = mantissa * 2^exponent
  if (biased == 0) {
    exponent = -1074;  // subnormal (or zero)
  } else {
    mantissa |= 1ull << 52;
    exponent = biased - 1075;
  }

  std::uint64_t integer = 0;
  std::uint64_t fraction = 0;  // the fraction's digits, times 10^precision, rounded
  const std::uint64_t scale = kPowersOf10[precision];
  if (exponent >= 0) {
    integer = mantissa << exponent;  // below 2^64 by the caller's test
  } else {
    const int shift = -exponent;
    integer = shift < 64 ? mantissa >> shift : 0;
    const std::uint64_t fraction_bits = shift < 64 ? mantissa & ((1ull << shift) - 1) : mantissa;
    // fraction_bits / 2^shift is the exact fraction; below 2^53 * 10^19 < 2^117.
    const unsigned __int128 product = static_cast<unsigned __int128>(fraction_bits) * scale;
    // A tie goes to the even last digit: the fraction's, or with no decimals
    // ("%.0f") the integer's.
    if (shift < 64) {
      // Values of 2^-11 and more (coordinates, angles): the rest fits 64 bits.
      const auto low = static_cast<std::uint64_t>(product);
      const auto high = static_cast<std::uint64_t>(product >> 64);
      fraction = (high << (64 - shift)) | (low >> shift);
      const std::uint64_t rest = low & ((1ull << shift) - 1);
      const std::uint64_t half = 1ull << (shift - 1);
      const std::uint64_t last = precision > 0 ? fraction : integer;
      if (rest > half || (rest == half && (last & 1) != 0)) ++fraction;
    } else if (shift < 128) {
      fraction = static_cast<std::uint64_t>(product >> shift);
      const unsigned __int128 rest = product & ((static_cast<unsigned __int128>(1) << shift) - 1);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      const std::uint64_t last = precision > 0 ? fraction : integer;
      if (rest > half || (rest == half && (last & 1) != 0)) ++fraction;
    }
    // With shift of 128 and more the product is below half a unit: rounds to 0.
    if (fraction == scale) {  // carried into the integer part
      fraction = 0;
      ++integer;
    }
  }
  to = WriteDigits(to, integer, DecimalDigits(integer));
  if (precision > 0) {
    *to++ = '.';
    to = WriteDigits(to, fraction, precision);
  }
  return to;
}

// The values nearly every measurement holds, 2^-11 <= |value| < 2^26 with
// up to 8 decimals: the integer part is below 10^8 and the fraction's bits
// and its rounding fit 64-bit words, so the digits come out of one 128-bit
// product and two short digit runs, without a call. Returns nullptr for
// every other value (which WriteFixedExact or std::to_chars take).
[[gnu::always_inline]] inline char* WriteFixedCommon(char* to, double value, int precision) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  // value = mantissa * 2^-shift with shift 27 to 63 (|value| below 2^26).
  const int shift = 1075 - biased;
  if (shift < 27 || shift > 63 || precision > 8 || precision < 0) return nullptr;
  if ((bits >> 63) != 0) *to++ = '-';
  const std::uint64_t mantissa = (bits & ((1ull << 52) - 1)) | (1ull << 52);
  auto integer = static_cast<std::uint32_t>(mantissa >> shift);
  const std::uint64_t fraction_bits = mantissa & ((1ull << shift) - 1);
  const std::uint64_t scale = kPowersOf10[precision];
  const unsigned __int128 product = static_cast<unsigned __int128>(fraction_bits) * scale;
  const auto low = static_cast<std::uint64_t>(product);
  const auto high = static_cast<std::uint64_t>(product >> 64);
  auto fraction = (high << (64 - shift)) | (low >> shift);
  const std::uint64_t rest = low & ((1ull << shift) - 1);
  const std::uint64_t half = 1ull << (shift - 1);
  // A tie goes to the even last digit: the fraction's, or with no decimals
  // ("%.0f") the integer's.
  const std::uint64_t last = precision > 0 ? fraction : integer;
  if (rest > half || (rest == half && (last & 1) != 0)) ++fraction;
  if (fraction == scale) {  // carried into the integer part
    fraction = 0;
    ++integer;
  }
  to = WriteShortDigits(to, integer, DecimalDigits(integer));
  if (precision > 0) {
    *to++ = '.';
    to = WriteShortDigits(to, static_cast<std::uint32_t>(fraction), precision);
  }
  return to;
}

bool Exact(double value, int precision) {
  return precision >= 0 && precision <= kLongestExactPrecision && value > -0x1p64 && value < 0x1p64;
}

void AppendCodePoint(TextBuffer& out, char32_t cp) {
  if ((cp >= 0x01 && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F)) {
    fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned>(cp));
    return;
  }
  if (ChangesHowTextShows(cp)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:04X}}}", static_cast<unsigned>(cp));
    return;
  }
  AppendUtf8(out, cp);
}

}  // namespace

bool ChangesHowTextShows(char32_t cp) {
  return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

void AppendUtf8(TextBuffer& out, char32_t cp) {
  char bytes[4];
  int n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(bytes, bytes + n);
}

char* WriteInt(char* to, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *to++ = '-';
    magnitude = 0 - magnitude;
  }
  // Indices, counts and flags are mostly one or two digits: those without
  // the dispatch on the length.
  if (magnitude < 10) {
    *to = static_cast<char>('0' + magnitude);
    return to + 1;
  }
  if (magnitude < 100) {
    std::memcpy(to, kDigitPairs + 2 * magnitude, 2);
    return to + 2;
  }
  const int digits = DecimalDigits(magnitude);
  if (digits <= 8) return WriteShortDigits(to, static_cast<std::uint32_t>(magnitude), digits);
  return WriteDigits(to, magnitude, digits);
}

namespace {
// Every value WriteFixedCommon leaves: kept out of line, so that the common
// path saves and restores no registers.
[[gnu::noinline]] char* WriteFixedOther(char* to, double value, int precision) {
  if (Exact(value, precision)) return WriteFixedExact(to, value, precision);
  return std::to_chars(to, to + kFixedRoom, value, std::chars_format::fixed, precision).ptr;
}
}  // namespace

char* WriteFixed(char* to, double value, int precision) {
  // "%f" has a copy of its own, with the decimals' count and scale constant.
  if (char* end = precision == 6 ? WriteFixedCommon(to, value, 6) : WriteFixedCommon(to, value, precision)) return end;
  return WriteFixedOther(to, value, precision);
}

void AppendFixed(TextBuffer& out, double value, int precision) {
  if (Exact(value, precision)) {
    const std::size_t at = out.size();
    out.resize(at + kExactRoom);
    char* end = WriteFixed(out.data() + at, value, precision);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return;
  }
  char digits[kFixedRoom];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
  out.append(digits, result.ptr);
}

void AppendUtf16(TextBuffer& out, std::span<const std::uint8_t> units) {
  const std::size_t count = units.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    return static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < count; ++i) {
    char16_t u = unit(i);
    if (u == 0) return;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < count) {
        char16_t low = unit(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendCodePoint(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      AppendCodePoint(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendCodePoint(out, 0xFFFD);
    } else {
      AppendCodePoint(out, u);
    }
  }
}

void AppendEscapedUtf8(TextBuffer& out, std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto continuation = [&](std::size_t i) { return i < bytes.size() && (byte(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
      length = 2;
      cp = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
    } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
      cp = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      // Overlong forms and the surrogates are not UTF-8.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
      cp = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
           (byte(i + 3) & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) length = 4;
    }
    if (length == 0 || cp == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned>(lead));
      ++i;
      continue;
    }
    AppendCodePoint(out, cp);
    i += length;
  }
}

}  // namespace kesto
