/*
 * Turns the text of command-line values into fields of CommandLine, and ties each option to its
 * names, its help and the function that stores it. A caller walks the constant table from
 * OptionTable() and calls a row's set with on or off, or its take with the text given; take
 * returns false with a sentence in the error string when it refuses. The functions share no state
 * but the CommandLine they are handed, so where two options write the same field the later call
 * counts. OptionHelp prints from the same rows, so an option added to the table appears in its
 * group's help without further work.
 */
#include "app/option_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "app/command_line.h"
#include "app/error_message.h"
#include "app/message_filter.h"
#include "capture/pcap_source.h"
#include "platform/sockets.h"

namespace kesto {
namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 can be. The text is a copy, so callers can still quote
// the value as it was typed.
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The whole of `text` as a decimal number.
template <typename Number>
bool WholeNumber(const std::string& text, Number& value) {
  // std::from_chars skips no blanks, takes no plus sign and reports overflow through ec; the test
  // of `end` then refuses trailing text. "12x" fails, but only after 12 has been stored in
  // `value`, so callers must go by the result and not by the number.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The name is a parameter because several on/off options share this function. `target` is written
// only once the word is understood, so a refused value leaves the setting as it was.
bool TakeSwitch(const char* name, const std::string& value, bool& target, std::string& error) {
  const std::optional<bool> on = ParseSwitch(value);
  if (!on) {
    error = std::string(name) + ": \"" + Shown(value) + "\" is not on/off, yes/no, true/false or 1/0";
    return false;
  }
  target = *on;
  return true;
}

bool TakeDetail(CommandLine& o, const std::string& value, std::string& error) {
  const std::string word = Lowered(value);
  // Words and digits share one table, so "MAX" is lowered to "max" and gives 3, just as "3" does.
  // A new level needs both of its spellings here and in the error sentence.
  constexpr std::array<std::pair<std::string_view, int>, 6> kLevels{
      {{"low", 1}, {"high", 2}, {"max", 3}, {"1", 1}, {"2", 2}, {"3", 3}}};
  for (const auto& [text, level] : kLevels) {
    if (word == text) {
      o.display.detail_level = level;
      return true;
    }
  }
  error = "--detail: \"" + Shown(value) + "\" is not a detail level (low, high, max or 1, 2, 3)";
  return false;
}

// The value is compared in lower case, so "Always" works too; the error quotes it as typed.
bool TakeColour(CommandLine& o, const std::string& value, std::string& error) {
  const std::string word = Lowered(value);
  if (word == "auto") {
    o.colour = ColourChoice::Auto;
  } else if (word == "always") {
    o.colour = ColourChoice::Always;
  } else if (word == "never") {
    o.colour = ColourChoice::Never;
  } else {
    error = "--color: \"" + Shown(value) + "\" is not auto, always or never";
    return false;
  }
  return true;
}

bool TakeFormat(CommandLine& o, const std::string& value, std::string& error) {
  const std::string word = Lowered(value);
  if (word == "text") {
    o.format = OutputFormat::Text;
  } else if (word == "json") {
    o.format = OutputFormat::Json;
  } else {
    error = "--format: \"" + Shown(value) + "\" is not text or json";
    return false;
  }
  return true;
}

bool TakeUnknown(CommandLine& o, const std::string& value, std::string& error) {
  // Compared as typed, unlike --detail, --color and --format: "HEX" is refused.
  if (value == "hex" || value == "none") {
    o.unknown_hex = value == "hex";
    return true;
  }
  error = "--unknown: \"" + Shown(value) + "\" is not none or hex";
  return false;
}

bool TakePorts(CommandLine& o, const std::string& value, std::string& error) {
  // The list is emptied first, so a second --port replaces the ports of the first instead of
  // adding to them.
  o.ports.clear();
  o.port_auto = value == "auto";
  if (o.port_auto) {
    o.ports.push_back(kServerPort);  // until the file has been judged
    return true;
  }
  std::size_t at = 0;
  for (;;) {
    // Each pass takes the text from `at` to the next comma. "700,800" gives "700", moves `at` to
    // 4, then gives "800" and ends as no comma is left. An empty word, as in "700," or "700,,800",
    // reaches WholeNumber and is refused.
    const std::size_t comma = value.find(',', at);
    const std::string word = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    unsigned port = 0;
    // The number is read into an unsigned so that 70000 is seen and refused here; narrowed to 16
    // bits first, it would pass as port 4464.
    if (!WholeNumber(word, port) || port < 1 || port > 65535) {
      error = "--port: \"" + Shown(word) + "\" is not a port number (1 to 65535) or auto";
      return false;
    }
    // A port given twice is kept once, at its first place: "700,800,700" gives 700 and 800. The
    // order matters to code that takes the first port of the list.
    if (std::find(o.ports.begin(), o.ports.end(), port) == o.ports.end())
      o.ports.push_back(static_cast<std::uint16_t>(port));
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// The number is parsed straight into o.count, so a value such as "0" is stored before it is
// refused. The false result must stop the use of the options.
bool TakeCount(CommandLine& o, const std::string& value, std::string& error) {
  if (WholeNumber(value, o.count) && o.count > 0) return true;
  error = "-c: \"" + Shown(value) + "\" is not a count of messages (1 or more)";
  return false;
}

bool TakeBuffer(CommandLine& o, const std::string& value, std::string& error) {
  // Recorded apart from the size, so that a given "-B 131072" can be told from the default of the
  // same size.
  o.buffer_given = true;
  if (WholeNumber(value, o.buffer_kib) && o.buffer_kib >= 1 && o.buffer_kib <= kLargestBufferKiB) return true;
  error = "-B: \"" + Shown(value) + "\" is not a buffer size in KiB (1 to " + std::to_string(kLargestBufferKiB) + ")";
  return false;
}

bool TakeFlowIdle(CommandLine& o, const std::string& value, std::string& error) {
  if (WholeNumber(value, o.flow_idle_seconds) && o.flow_idle_seconds >= 1) return true;
  error = "--flow-idle: \"" + Shown(value) + "\" is not a number of seconds (1 or more)";
  return false;
}

// The filter built here lives only for this call: it has Add parse the expression, so that a bad
// term is refused at once with Add's own sentence. What is kept is the text, appended because
// every --only given must count.
bool TakeOnly(CommandLine& o, const std::string& value, std::string& error) {
  MessageFilter check;
  if (!check.Add(value, error)) return false;
  o.only.push_back(value);
  return true;
}

// `value` is not typed by the user but is the number of times -t was given, and it serves as the
// index into kFormats: 1 (-t) picks None, 2 (-tt) Epoch, 5 (-ttttt) SinceFirst. The order of the
// array therefore has to follow the help text of -t.
bool TakeTimeFormat(CommandLine& o, const std::string& value, std::string& error) {
  constexpr std::array kFormats{TimeFormat::Clock, TimeFormat::None, TimeFormat::Epoch,
                                TimeFormat::Delta, TimeFormat::Date, TimeFormat::SinceFirst};
  std::size_t times = 0;
  if (!WholeNumber(value, times) || times >= kFormats.size()) {
    error = "-t can be given at most five times (-ttttt)";
    return false;
  }
  o.time_format = kFormats[times];
  return true;
}

// The largest number of seconds a duration may have (some 31 years): the
// microseconds of any capture time plus it still fit.
constexpr std::int64_t kLongestSeconds = 1'000'000'000;

// "5", "0.25", "1.5": whole seconds and at most six decimals, as microseconds.
bool Seconds(std::string_view text, std::int64_t& microseconds) {
  // Without a point, `find` gives npos and substr(0, npos) is the whole text, so "5" needs no
  // separate path.
  const std::size_t point = text.find('.');
  const std::string whole(text.substr(0, point));
  std::int64_t seconds = 0;
  // The digit test comes before WholeNumber because from_chars would accept a minus sign for a
  // signed number. It also means "-0" is refused, and ".5" fails because nothing stands before the
  // point.
  if (whole.empty() || !std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      !WholeNumber(whole, seconds) || seconds > kLongestSeconds)
    return false;
  std::int64_t fraction = 0;
  if (point != std::string_view::npos) {
    const std::string_view digits = text.substr(point + 1);
    // A point needs one to six digits after it: "5." is refused, and so is a seventh decimal,
    // which is not rounded away silently.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    // The loop runs six times whatever the number of digits, adding zeros for the missing ones:
    // "0.25" goes 2, 25, 250, 2500, 25000, 250000, which is its value in microseconds.
    for (std::size_t i = 0; i < 6; ++i) fraction = fraction * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  }
  // Written only on success, so a caller's default survives a refused text. With the limit on
  // `seconds` the product is at most 10^15, far inside 64 bits.
  microseconds = seconds * 1'000'000 + fraction;
  return true;
}

bool TakeAnswerTimeout(CommandLine& o, const std::string& value, std::string& error) {
  // Zero passes on purpose: it is how the user turns the reports of late answers off.
  if (Seconds(value, o.answer_timeout_us)) return true;
  error = "--answer-timeout: \"" + Shown(value) + "\" is not a number of seconds (0 or more, such as 5 or 0.5)";
  return false;
}

bool TakeStatsInterval(CommandLine& o, const std::string& value, std::string& error) {
  // Seconds accepts 0, so an interval of no length has to be refused here; it would never advance
  // from one row to the next.
  if (Seconds(value, o.stats_interval_us) && o.stats_interval_us > 0) {
    o.stats = true;  // the intervals, then the total
    return true;
  }
  error = "--stats-interval: \"" + Shown(value) + "\" is not a number of seconds (more than 0, such as 60 or 0.5)";
  return false;
}

// `count` decimal digits at `at` of `text`, as a number.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // Checked before any character is read, so a text that is too short gives false instead of a
  // read past its end. `value` may hold part of a number when a later character fails.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// RFC 3339: "2023-11-14T22:13:21Z", "2023-11-14T23:13:21.25+01:00" (the
// fraction taken to the microsecond; 't', 'z' and a space as the RFC allows).
bool Rfc3339(std::string_view text, std::int64_t& microseconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The fields stand at fixed positions, 0 to 18, up to the seconds. The size test comes before
  // the first direct index, and || stops at the first failure, so text[4] to text[16] are read
  // only when at least 19 characters exist; keep that order.
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
      !Digits(text, 17, 2, second))
    return false;
  // February has 29 days here, and the test below takes the 29th away again outside leap years:
  // 2024-02-29 passes, 2023-02-29 does not.
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month's range is tested before kDays is indexed with it. A second of 60 is let through for
  // leap seconds; timegm carries it over, so 23:59:60 becomes 00:00:00 of the next day.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
    return false;
  std::size_t at = 19;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    // Digits after the sixth are counted and passed over but not used, so a finer fraction is cut,
    // not rounded. For ".25" the loop ends with fraction 25 and digits 2, and the padding below
    // multiplies by ten four times to reach 250000.
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      if (digits < 6) fraction = fraction * 10 + (text[at] - '0');
    // A point with no digit after it is refused.
    if (digits == 0) return false;
    for (; digits < 6; ++digits) fraction *= 10;
  }
  std::int64_t offset = 0;
  // Both forms of the zone are measured against the end of the text. That keeps the indexing in
  // range and also refuses anything that follows the zone, such as "Z " or "+01:00x".
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    at = text.size();
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int offset_hours = 0, offset_minutes = 0;
    if (!Digits(text, at + 1, 2, offset_hours) || !Digits(text, at + 4, 2, offset_minutes) || offset_hours > 23 ||
        offset_minutes > 59)
      return false;
    // Seconds by which the local time is ahead of UTC, negative for a zone behind it. "+01:00"
    // gives 3600, which is subtracted below, so 23:13:21+01:00 is the same instant as 22:13:21Z.
    offset = (offset_hours * 60 + offset_minutes) * 60 * (text[at] == '-' ? -1 : 1);
    at = text.size();
  } else {
    return false;  // without its zone a time means nothing definite
  }
  // Zeroed first because only some members are filled in. std::tm counts years from 1900 and
  // months from 0, hence the two subtractions.
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm reads the fields as UTC; mktime would apply the time zone of the machine and shift the
  // bound.
  const std::int64_t seconds = static_cast<std::int64_t>(timegm(&utc)) - offset;
  // The year test alone does not keep the time at or after 1970: 1970-01-01T00:30:00+01:00 is half
  // an hour before the epoch.
  if (seconds < 0) return false;
  microseconds = seconds * 1'000'000 + fraction;
  return true;
}

// A bound of the window: RFC 3339, or "+" a number of seconds, minutes or
// hours after the first frame ("+90s", "+10m", "+1.5h").
bool TakeBound(const char* name, const std::string& value, std::optional<TimeBound>& bound, std::string& error) {
  // The bound is put together in a local, so that `bound` keeps its earlier state when the text is
  // refused.
  TimeBound taken;
  // An RFC 3339 time starts with a digit, so a leading plus sign decides the form. Three
  // characters are the least that can hold the sign, one digit and the unit.
  if (value.size() >= 3 && value[0] == '+') {
    const char unit = value.back();
    // A scale of 0 marks an unknown unit, so "+90" and "+5d" fall through to the error. The units
    // are lower case only.
    const std::int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
    std::int64_t us = 0;
    // Sign and unit are cut off before parsing: "+1.5h" leaves "1.5", which is 1500000, times 3600
    // gives 5400000000 microseconds. The limit is divided by the scale instead of multiplying `us`
    // first, so the product cannot overflow or pass kLongestSeconds; the test for 0 must stay in
    // front of that division.
    if (scale != 0 && Seconds(std::string_view(value).substr(1, value.size() - 2), us) &&
        us <= kLongestSeconds * 1'000'000 / scale) {
      taken.after_first_frame = true;
      taken.microseconds = us * scale;
      bound = taken;
      return true;
    }
  } else if (Rfc3339(value, taken.microseconds)) {
    bound = taken;
    return true;
  }
  error = std::string(name) + ": \"" + Shown(value) +
          "\" is neither an RFC 3339 time (2023-11-14T22:13:21Z) nor a time after the first frame (+90s, +10m, +1h)";
  return false;
}

bool TakeListen(CommandLine& o, const std::string& value, std::string& error) {
  // The parsed address serves only as a check; the option keeps the text, so whoever opens the
  // socket has to parse it again.
  if (ParseListenAddress(value)) {
    o.listen = value;
    return true;
  }
  error = "--listen: \"" + Shown(value) +
          "\" is not [ADDR]:PORT (127.0.0.1:7000, [::1]:7000, 0.0.0.0:7000, or :7000 for the loopback address)";
  return false;
}

bool TakeStream(CommandLine& o, const std::string& value, std::string& error) {
  std::uint64_t stream = 0;
  // Parsed into a local first, so a refused text leaves o.stream alone. 0 is a connection number
  // like any other, not a sign for "none".
  if (WholeNumber(value, stream)) {
    o.stream = stream;
    return true;
  }
  error = "--stream: \"" + Shown(value) + "\" is not a connection number (0 or more)";
  return false;
}

bool TakeSpeed(CommandLine& o, const std::string& value, std::string& error) {
  char* end = nullptr;
  const double speed = std::strtod(value.c_str(), &end);
  // strtod alone would also take leading blanks, signs, exponents, hexadecimal, "inf" and "nan";
  // the search for characters other than digits and points shuts those out, so "1e3" is refused.
  // The test of `end` catches what that search lets pass, such as "1.2.3", where strtod stops at
  // the second point.
  if (end != value.c_str() && *end == '\0' && speed >= 0 && speed <= 1e6 && value.find_first_not_of("0123456789.") == std::string::npos) {
    o.speed = speed;
    return true;
  }
  error = "--speed: \"" + Shown(value) + "\" is not a speed (0 or more, such as 1, 10 or 0.5; 0: at once)";
  return false;
}

// The makers of the table's rows, by the kind of option.
using Set = void (*)(CommandLine&, bool);
using Take = bool (*)(CommandLine&, const std::string&, std::string&);
// A flag or switch row has `set` and a null `take`; the other three makers do the reverse. Code
// that walks the table must therefore look at `kind` before it calls either pointer.
constexpr OptionSpec FlagOption(std::string_view names, OptionGroup group, std::string_view help, Set set) {
  return {names, OptionKind::Flag, {}, group, help, set, nullptr};
}
constexpr OptionSpec SwitchOption(std::string_view names, OptionGroup group, std::string_view help, Set set) {
  return {names, OptionKind::Switch, {}, group, help, set, nullptr};
}
// `take` receives the number of times the option was given, written as text, so that it has the
// same signature as for options with a value.
constexpr OptionSpec CountedOption(std::string_view names, OptionGroup group, std::string_view help, Take take) {
  return {names, OptionKind::Counted, {}, group, help, nullptr, take};
}
constexpr OptionSpec ValueOption(std::string_view names, std::string_view value, OptionGroup group,
                                 std::string_view help, Take take) {
  return {names, OptionKind::Value, value, group, help, nullptr, take};
}
// Differs from ValueOption only in the kind, so the `take` given here must add to what earlier
// calls stored, as TakeOnly does, and not replace it.
constexpr OptionSpec RepeatedOption(std::string_view names, std::string_view value, OptionGroup group,
                                    std::string_view help, Take take) {
  return {names, OptionKind::Repeated, value, group, help, nullptr, take};
}

// A factor above 1: "2", "1.5".
bool TakeCompareThreshold(CommandLine& o, const std::string& value, std::string& error) {
  double factor = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), factor);
  // from_chars reads "inf" and "nan" as numbers, so both need a test: !(factor > 1) is true for
  // NaN, where factor <= 1 would be false, and isfinite refuses infinity. Exactly 1 is refused as
  // well.
  if (ec != std::errc() || end != value.data() + value.size() || !(factor > 1) || !std::isfinite(factor)) {
    error = "--compare-threshold: \"" + Shown(value) + "\" is not a factor above 1 (2, 1.5)";
    return false;
  }
  o.compare_threshold = factor;
  return true;
}

using enum OptionGroup;

// Rows of a group are listed by --help in the order they stand here. Help lines are broken by hand
// with '\n', since OptionHelp indents lines but does not wrap them. The lambdas must capture
// nothing, or they would not convert to the plain function pointers of OptionSpec.
constexpr OptionSpec kOptions[] = {
    ValueOption("-r", "FILE", Capture, "read frames from the capture file FILE",
                [](CommandLine& o, const std::string& v, std::string&) { o.read_file = v; return true; }),
    ValueOption("-i", "IFACE", Capture, "capture live from IFACE (a name, or its -D number)",
                [](CommandLine& o, const std::string& v, std::string&) { o.interface_name = v; return true; }),
    ValueOption("-w", "FILE", Capture,
                "write the frames that pass the filters to FILE\n"
                "(-: to standard output)",
                [](CommandLine& o, const std::string& v, std::string&) { o.write_file = v; return true; }),
    FlagOption("-D", Capture, "list the interfaces, numbered, with their state",
               [](CommandLine& o, bool on) { o.list_interfaces = on; }),
    ValueOption("-B,--buffer-size", "KiB", Capture,
                "with -i: the kernel capture buffer, as tcpdump's\n"
                "-B; default 131072 (128 MiB)",
                TakeBuffer),
    ValueOption("-Z", "USER", Capture,
                "once the source and the -w file are open, run as\n"
                "USER (gives up root)",
                [](CommandLine& o, const std::string& v, std::string&) { o.user = v; return true; }),
    ValueOption("--dump-file", "PATH", Capture,
                "the interactive program: the capture file that F\n"
                "reads and D writes; default KestoAnalyzer.cap in\n"
                "the working directory",
                [](CommandLine& o, const std::string& v, std::string& e) {
                  // Standard input and output are the program's terminal.
                  if (v == "-") {
                    e = "--dump-file needs the name of a file, not \"-\"";
                    return false;
                  }
                  o.dump_file = v;
                  return true;
                }),
    ValueOption("--port", "PORT[,PORT...]", Capture,
                "the server ports to watch (default 700); auto: with\n"
                "-r, every port where this protocol is found",
                TakePorts),
    SwitchOption("--port800", Capture, "watch port 800 as well", [](CommandLine& o, bool on) { o.port800 = on; }),
    ValueOption("-c", "COUNT", Capture, "stop after COUNT messages are shown", TakeCount),
    SwitchOption("--print", Capture, "with -w: decode and print as well",
                 [](CommandLine& o, bool on) { o.print = on; }),
    SwitchOption("--pcapng", Capture, "with -w: write pcapng instead of pcap",
                 [](CommandLine& o, bool on) { o.pcapng = on; }),
    ValueOption("--flow-idle", "SECONDS", Capture,
                "forget a TCP connection after SECONDS without a\n"
                "segment (capture time); default 600",
                TakeFlowIdle),
    ValueOption("--answer-timeout", "SECONDS", Capture,
                "report a command still waiting for its answer after\n"
                "SECONDS (capture time; live, the clock); 0: never;\n"
                "default 5",
                TakeAnswerTimeout),
    ValueOption("--since", "TIME", Capture,
                "show and count only from TIME on: RFC 3339\n"
                "(2023-11-14T22:13:21Z) or after the first frame\n"
                "(+90s, +10m, +1h); every frame is still tracked",
                [](CommandLine& o, const std::string& v, std::string& e) { return TakeBound("--since", v, o.since, e); }),
    ValueOption("--until", "TIME", Capture,
                "show and count only before TIME (as --since); -w\n"
                "writes only the frames of the window",
                [](CommandLine& o, const std::string& v, std::string& e) { return TakeBound("--until", v, o.until, e); }),

    // The three levels are no scale: max shows less than high.
    ValueOption("--detail", "LEVEL", Display,
                "low, high or max (or 1, 2, 3); default low\n"
                "low: each message's header and Status line, and\n"
                "the values of results\n"
                "high: as low, plus the parameter and value lines of\n"
                "commands and answers and the results' accuracy lines\n"
                "max: less than high: as low (no parameter lines),\n"
                "plus the record lines of RawContinuousProbeResult\n"
                "that show from high on; the records of a data\n"
                "type 10 MultiMeasurement show at low only",
                TakeDetail),
    ValueOption("--measurements", "on|off", Display, "values of measurement results; default on",
                [](CommandLine& o, const std::string& v, std::string& e) {
                  // `take` is a plain pointer and carries no data, so the lambda supplies the
                  // option's name for the error and the field to set.
                  return TakeSwitch("--measurements", v, o.display.show_measurements, e);
                }),
    ValueOption("--reflector-pos", "on|off", Display,
                "reflector and probe positions, and a blank line\n"
                "after each message; default on",
                [](CommandLine& o, const std::string& v, std::string& e) {
                  return TakeSwitch("--reflector-pos", v, o.display.show_reflector_pos, e);
                }),
    ValueOption("--network-info", "on|off", Display, "two network lines per frame; default on",
                [](CommandLine& o, const std::string& v, std::string& e) {
                  return TakeSwitch("--network-info", v, o.display.network_info, e);
                }),
    RepeatedOption("--only", "EXPR", Display, "show only the messages EXPR selects (below)", TakeOnly),
    SwitchOption("--frame-info", Display,
                 "a line before each message: its frames, stream,\n"
                 "both address:port pairs, time since the previous\n"
                 "message of its connection",
                 [](CommandLine& o, bool on) { o.frame_info = on; }),
    SwitchOption("--conversation", Display,
                 "lines for each connection opened, closed, reset or\n"
                 "still open at the end, and for each command that\n"
                 "got no answer",
                 [](CommandLine& o, bool on) { o.conversation = on; }),
    CountedOption("-t", Display,
                  "network lines without time; -tt seconds since 1970;\n"
                  "-ttt since the previous line; -tttt date and time;\n"
                  "-ttttt since the first frame",
                  TakeTimeFormat),
    FlagOption("-x", Display, "each message's bytes in hex after its decode", [](CommandLine& o, bool on) { o.hex = on; }),
    ValueOption("--unknown", "none|hex", Display,
                "hex: the bytes of messages with an unlisted data\n"
                "type or command id; default none",
                TakeUnknown),
    ValueOption("--color", "WHEN", Display,
                "auto, always or never; default auto (a terminal,\n"
                "and NO_COLOR unset)",
                TakeColour),
    SwitchOption("--stats", Display, "a summary on standard error at the end",
                 [](CommandLine& o, bool on) { o.stats = on; }),
    FlagOption("--stats-connections", Display, "--stats with a table per client connection",
               [](CommandLine& o, bool on) {
                 o.stats_connections = on;
                 // Only turning the table on touches o.stats; --stats-connections=off leaves an
                 // earlier --stats in force.
                 if (on) o.stats = true;
               }),
    ValueOption("--stats-interval", "SECONDS", Display,
                "with the summary, a row per SECONDS of capture time\n"
                "(as tshark's -z io,stat), each written as its\n"
                "interval closes, then the total",
                TakeStatsInterval),
    ValueOption("--report", "FILE", Display,
                "write an HTML report of the session to FILE: one\n"
                "page that opens offline (overview, timeline,\n"
                "latency, measurements, the --stats tables)",
                [](CommandLine& o, const std::string& v, std::string&) { o.report_file = v; return true; }),
    ValueOption("--compare", "FILE", Display,
                "with -r A: what differs between A and the capture\n"
                "FILE (message mix, statuses, latency, command\n"
                "sequences, session state, result streams); exit 0\n"
                "the same, 1 different, 2 trouble; with --report,\n"
                "a page of both sessions",
                [](CommandLine& o, const std::string& v, std::string&) { o.compare_file = v; return true; }),
    SwitchOption("--compare-all", Display, "with --compare: the rows that are the same too",
                 [](CommandLine& o, bool on) { o.compare_all = on; }),
    ValueOption("--compare-threshold", "FACTOR", Display,
                "with --compare: a latency, rate or spread differs\n"
                "when it changes by more than FACTOR; default 2",
                TakeCompareThreshold),
    ValueOption("--format", "text|json", Display,
                "json: one JSON object per message and stream event,\n"
                "every field whatever the display options (see\n"
                "docs/json.md); default text",
                TakeFormat),

    ValueOption("--serve", "FILE", Serve,
                "answer clients as the server of the recording FILE\n"
                "did (see \"Test your client without a tracker\")",
                [](CommandLine& o, const std::string& v, std::string&) { o.serve_file = v; return true; }),
    ValueOption("--listen", "[ADDR]:PORT", Serve,
                "with --serve: the address and port to listen on;\n"
                "default 127.0.0.1 and the recording's first server\n"
                "port; port 0: one the system chooses",
                TakeListen),
    ValueOption("--stream", "N", Serve,
                "with --serve: answer from recorded connection N\n"
                "only (as --frame-info numbers them); default all",
                TakeStream),
    ValueOption("--speed", "X", Serve,
                "with --serve: the recorded latencies and paces\n"
                "divided by X; 0: everything at once; default 1",
                TakeSpeed),

    FlagOption("--wireshark-dissector", Other,
               "write the Wireshark Lua dissector to standard output\n"
               "(fields kesto.name, kesto.GetUnits.LengthUnit, ...)",
               [](CommandLine& o, bool on) { o.wireshark_dissector = on; }),
    FlagOption("-h,--help", Other, "this text", [](CommandLine& o, bool on) { o.help = on; }),
    FlagOption("--version", Other, "the version", [](CommandLine& o, bool on) { o.version = on; }),
    // The field registry as JSON, for the documentation generator and the tests.
    FlagOption("--registry-json", Hidden, "", [](CommandLine& o, bool on) { o.registry_json = on; }),
};

// The names of an option as --help shows them, with its value: "-r FILE",
// "--detail=LEVEL", "-B, --buffer-size=KiB", "--stats[=on|off]".
std::string HelpLabel(const OptionSpec& option) {
  std::string label;
  std::string_view names = option.names;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    // The end of the list needs its own case: npos + 1 wraps to 0, so substr would return the same
    // names again and the loop would not end.
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (!label.empty()) label += ", ";
    label += name;
    // A value shows once, after the last name.
    if (!names.empty()) continue;
    // The last name decides how the value is joined: "-B,--buffer-size" with KiB gives "-B,
    // --buffer-size=KiB", while "-r" with FILE gives "-r FILE".
    const bool long_name = name.starts_with("--");
    // Switch rows leave `value` empty, so their optional value is written out here. Flags and
    // counted options have no value either and show their names alone.
    if (option.kind == OptionKind::Switch) {
      label += "[=on|off]";
    } else if (!option.value.empty()) {
      label += long_name ? "=" : " ";
      label += option.value;
    }
  }
  return label;
}

}  // namespace

// The span refers to a constant array that lasts as long as the program, so callers may keep it
// and the views in its rows.
std::span<const OptionSpec> OptionTable() { return kOptions; }

// With a single name `find` gives npos, and substr then returns all of it. The result is a view
// into the table's text, not a copy.
std::string_view PrimaryName(const OptionSpec& option) { return option.names.substr(0, option.names.find(',')); }

std::string OptionHelp(OptionGroup group) {
  constexpr std::size_t kColumn = 26;  // where the descriptions begin
  std::string text;
  for (const OptionSpec& option : kOptions) {
    if (option.group != group) continue;
    std::string line = "  " + HelpLabel(option);
    // At least two blanks must separate the label from its description. With the indent,
    // "--frame-info[=on|off]" takes 23 characters and shares the line; "--conversation[=on|off]"
    // takes 25, so it gets a line of its own and the description starts on the next.
    if (line.size() + 2 > kColumn) {
      text += line + "\n";
      line.clear();
    }
    // Pads a short label up to the column; after a long one `line` is empty and becomes pure
    // indent.
    line.resize(kColumn, ' ');
    std::string_view help = option.help;
    for (;;) {
      const std::size_t end = help.find('\n');
      text += line;
      text += help.substr(0, end);
      text += '\n';
      // Leaving here matters for the last line: `end` is npos, and npos + 1 is 0, so remove_prefix
      // would cut nothing and the same line would repeat forever. An option with empty help still
      // gets its one line.
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      line.assign(kColumn, ' ');
    }
  }
  return text;
}

}  // namespace kesto
