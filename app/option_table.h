#pragma once
// The options of the command line, each described once: its names, whether
// and how it takes a value, its lines in --help, and how its value is taken
// into the CommandLine. The parser registers exactly these options and
// --help lists them (all but the hidden ones); the manual page's list is
// checked against --help by its test.
#include <span>
#include <string>
#include <string_view>

namespace kesto {

struct CommandLine;

enum class OptionGroup { Capture, Display, Serve, Other, Hidden };

enum class OptionKind {
  Flag,      // no value (-D, -x); a long one also takes =on|off
  Switch,    // on when given alone, or =on|off, yes/no, true/false, 1/0
  Counted,   // no value, given up to some number of times (-t, -tt, ...)
  Value,     // one value (the last one given counts)
  Repeated,  // one value each time it is given, all of them count (--only)
};

struct OptionSpec {
  std::string_view names;  // as the parser takes them: "-B,--buffer-size"
  OptionKind kind = OptionKind::Flag;
  std::string_view value;  // the value's name in --help: "KiB", "on|off"
  OptionGroup group = OptionGroup::Other;
  std::string_view help;   // its lines in --help, '\n' between them
  // Flag, Switch: takes on or off.
  void (*set)(CommandLine& options, bool on) = nullptr;
  // Value, Repeated: takes one (non-empty) value; Counted: the number of
  // times given. False with a sentence in `error` when it cannot be used.
  bool (*take)(CommandLine& options, const std::string& value, std::string& error) = nullptr;
};

std::span<const OptionSpec> OptionTable();

// The first name of an option as messages name it: "-B", "--port".
std::string_view PrimaryName(const OptionSpec& option);

// The lines of --help that list the options of `group`.
std::string OptionHelp(OptionGroup group);

}  // namespace kesto
