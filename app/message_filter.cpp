/*
 * Decides whether a message passes the --only options. Add turns one option's text into a group of
 * terms, splitting it at commas and giving each piece to ParseTerm; Matches later needs at least
 * one matching term from every stored group. Unusable input is refused during parsing with a
 * reason in error, so matching has no error path. User text is passed through Shown before an
 * error quotes it.
 */
#include "app/message_filter.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "app/error_message.h"
#include "protocol/vocabularies.h"

namespace kesto {
namespace {

// Cuts spaces and tabs only; text made of nothing else gives an empty string, which Add refuses as
// an empty term.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads decimal or 0x numbers with an optional minus sign. "-0x10" loses its sign, then its
// prefix, is read in base 16 as 16 and comes back as -16.
std::optional<std::int64_t> Number(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  bool negative = false;
  if (digits.starts_with('-')) {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The digits must reach the end of the text, so "12ab" is refused, as are a bare "-" or "0x" and
  // a value too large for 64 bits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

// The pattern must cover the whole text and case counts. The copy supplies the terminating null
// that fnmatch needs and a string_view does not promise.
bool Pattern(const std::string& pattern, std::string_view text) {
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

// fnmatch takes a "[" without its "]" as a plain character, so a pattern
// such as "Get[" would quietly match nothing: such a pattern is refused. The
// reason, or empty when the pattern is sound.
std::string PatternFault(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The escaped character is stepped over, so the bracket in "Get\[" is plain and opens no
    // expression.
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return "it ends in a lone \"\\\"";
      continue;
    }
    if (pattern[i] != '[') continue;
    // A bracket expression: "[!" or "[^" negates, a "]" right after the
    // opening is a member, "[:alpha:]" is a class.
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;
    for (; j < pattern.size() && pattern[j] != ']'; ++j) {
      if (pattern[j] == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
        // The "]" that closes a class must not end the whole expression. In "[[:alpha:]]" end is
        // 8, j becomes 9, and the loop's own step takes it to 10, the real closing bracket.
        const std::size_t end = pattern.find(":]", j + 2);
        if (end == std::string::npos) break;
        j = end + 1;
      }
    }
    // The scan ran off the end: for "Get[" i is 3, and j starts at 4, which is already the size.
    if (j >= pattern.size()) return "a \"[\" without its \"]\"";
    i = j;
  }
  return {};
}

// The names of the Status field, as a list for a message.
std::string StatusNames() {
  std::string names;
  for (const Name& name : kResultStatus.values) {
    if (!names.empty()) names += ", ";
    names += name.text;
  }
  return names;
}

// A status pattern must be able to match: a name of the Status field, or
// the text of a value outside its table ("Error Number 4711").
bool MatchesSomeStatus(const std::string& pattern) {
  for (const Name& name : kResultStatus.values)
    if (Pattern(pattern, name.text)) return true;
  const std::string fallback(kResultStatus.fallback);
  // The added "1" makes a sample of the fallback text, so that a wildcard covering it is accepted;
  // a pattern that begins with the fallback passes whatever follows.
  return pattern.starts_with(fallback) || Pattern(pattern, fallback + "1");
}

}  // namespace

// The order of the branches matters. The latency terms and the fixed words contain no "=", so they
// must be tested before the branch that takes a word without "=" as a name pattern. On failure
// term may be partly filled, and Add drops it.
bool MessageFilter::ParseTerm(const std::string& word, Term& term, std::string& error) {
  const std::size_t not_equal = word.find("!=");
  const std::size_t equal = word.find('=');
  const std::string key = word.substr(0, not_equal != std::string::npos ? not_equal : equal);
  std::string value;
  if (not_equal != std::string::npos) {
    value = word.substr(not_equal + 2);
  } else if (equal != std::string::npos) {
    value = word.substr(equal + 1);
  }
  if (word.starts_with("latency>") || word.starts_with("latency<")) {
    // Milliseconds, kept as microseconds.
    const std::string ms = word.substr(8);
    double value = 0;
    const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
    // from_chars also reads "nan" and "inf". NaN fails every comparison, so the negated test
    // refuses it, and the upper limit refuses infinity; that limit also keeps the product with
    // 1000 within 64 bits.
    if (ms.empty() || ec != std::errc() || end != ms.data() + ms.size() || !(value >= 0) || value > 1e12) {
      error = "--only: \"" + Shown(ms) + "\" in \"" + Shown(word) + "\" is not a number of milliseconds";
      return false;
    }
    term.kind = word[7] == '>' ? Term::Kind::LatencyAbove : Term::Kind::LatencyBelow;
    // Adding 0.5 before the cast rounds to the nearest microsecond: 0.0016 ms gives 1.6 + 0.5 =
    // 2.1, kept as 2.
    term.number = static_cast<std::int64_t>(value * 1000.0 + 0.5);
  } else if (word == "unanswered") {
    term.kind = Term::Kind::Unanswered;
  } else if (word == "to-server") {
    term.kind = Term::Kind::ToServer;
  } else if (word == "from-server") {
    term.kind = Term::Kind::FromServer;
  } else if (equal == std::string::npos) {
    term.kind = Term::Kind::Name;
    term.text = word;
    if (const std::string fault = PatternFault(word); !fault.empty()) {
      error = "--only: \"" + Shown(word) + "\" is not a pattern: " + fault;
      return false;
    }
  } else if (value.empty()) {
    error = "--only: \"" + Shown(word) + "\" has no value";
    return false;
  } else if (key == "status") {
    term.kind = not_equal != std::string::npos ? Term::Kind::NotStatus : Term::Kind::Status;
    term.text = value;
    if (const std::string fault = PatternFault(value); !fault.empty()) {
      error = "--only: \"" + Shown(value) + "\" in \"" + Shown(word) + "\" is not a pattern: " + fault;
      return false;
    }
    if (!MatchesSomeStatus(value)) {
      error = "--only: \"" + Shown(value) + "\" in \"" + Shown(word) + "\" matches no status (" + StatusNames() +
              ", or " + std::string(kResultStatus.fallback) + "N)";
      return false;
    }
  } else if (not_equal != std::string::npos) {
    error = "--only: \"" + Shown(word) + "\": only status can be compared with !=";
    return false;
  } else if (key == "name") {
    term.kind = Term::Kind::Name;
    term.text = value;
    if (const std::string fault = PatternFault(value); !fault.empty()) {
      error = "--only: \"" + Shown(value) + "\" in \"" + Shown(word) + "\" is not a pattern: " + fault;
      return false;
    }
  } else if (key == "tag") {
    term.kind = Term::Kind::Tag;
    term.text = value;
    // Upper-casing here lets "tag=pr" find PR, and TermMatches can then compare tags exactly.
    std::transform(term.text.begin(), term.text.end(), term.text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (std::none_of(std::begin(kTags), std::end(kTags), [&](const TagInfo& t) { return term.text == t.tag; })) {
      std::string tags;
      for (std::size_t i = 0; i < std::size(kTags); ++i)
        tags += std::string(i == 0 ? "" : i + 1 == std::size(kTags) ? " or " : ", ") + std::string(kTags[i].tag);
      error = "--only: \"" + Shown(value) + "\" is not a tag (" + tags + ")";
      return false;
    }
  } else if (key == "type" || key == "id") {
    // Number works in 64 bits, so 4294967295 arrives whole and is refused for its range instead of
    // being cut to a different 32-bit value.
    const auto number = Number(value);
    if (!number) {
      error = "--only: \"" + Shown(value) + "\" in \"" + Shown(word) + "\" is not a number";
      return false;
    }
    // Data types and command ids are signed 32-bit fields of the head.
    if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
      error = "--only: \"" + Shown(value) + "\" in \"" + Shown(word) + "\" is out of range (" +
              (key == "type" ? "a data type" : "a command id") + " is a 32-bit number, -2147483648 to 2147483647)";
      return false;
    }
    term.kind = key == "type" ? Term::Kind::DataType : Term::Kind::CommandId;
    term.number = *number;
  } else {
    error = "--only: \"" + Shown(key) +
            "\" is not a term (a name pattern, name=, tag=, status=, status!=, type=, id=, latency>MS, latency<MS, "
            "unanswered, to-server, from-server)";
    return false;
  }
  return true;
}

// The group is stored only after its last term has parsed, so a failed call leaves the filter as
// it was, and a stored group is never empty.
bool MessageFilter::Add(const std::string& expression, std::string& error) {
  std::vector<Term> any_of;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = expression.find(',', at);
    // Commas split the text before any pattern is looked at: "Get[a,b]" becomes "Get[a" and "b]",
    // and the first is refused for its open bracket.
    const std::string word = Trim(expression.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (word.empty()) {
      error = "--only: an empty term in \"" + Shown(expression) + "\"";
      return false;
    }
    Term term;
    if (!ParseTerm(word, term, error)) return false;
    any_of.push_back(std::move(term));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  all_of_.push_back(std::move(any_of));
  return true;
}

// exchange may be null; the latency and unanswered terms then do not match.
bool MessageFilter::TermMatches(const Term& term, const MessageSummary& message, bool to_server,
                                const Exchange* exchange) {
  switch (term.kind) {
    case Term::Kind::Name: return message.listed && Pattern(term.text, message.name);
    case Term::Kind::Tag: return message.tag == term.text;
    case Term::Kind::ToServer: return to_server;
    case Term::Kind::FromServer: return !to_server;
    case Term::Kind::Status: return message.status.has_value() && Pattern(term.text, message.status_name);
    // A message without a status matches neither status= nor status!=, so the two are not exact
    // opposites.
    case Term::Kind::NotStatus: return message.status.has_value() && !Pattern(term.text, message.status_name);
    case Term::Kind::DataType: return message.data_type == term.number;
    // The command id is compared only when the data type is 0; with another data type an equal id
    // does not match.
    case Term::Kind::CommandId: return message.data_type == 0 && message.command_id == term.number;
    // Both latency comparisons are strict: an answer after exactly 2500 microseconds matches
    // neither latency>2.5 nor latency<2.5.
    case Term::Kind::LatencyAbove: return exchange != nullptr && exchange->paired && exchange->latency_us > term.number;
    case Term::Kind::LatencyBelow: return exchange != nullptr && exchange->paired && exchange->latency_us < term.number;
    case Term::Kind::Unanswered: return exchange != nullptr && message.role == Role::Command && exchange->unanswered;
  }
  return false;
}

// With no group stored, all_of is true for the empty list and every message passes.
bool MessageFilter::Matches(const MessageSummary& message, bool to_server, const Exchange* exchange) const {
  return std::all_of(all_of_.begin(), all_of_.end(), [&](const std::vector<Term>& any_of) {
    return std::any_of(any_of.begin(), any_of.end(),
                       [&](const Term& term) { return TermMatches(term, message, to_server, exchange); });
  });
}

// One unanswered term in any group is enough for true; latency terms do not count here, although
// they too read the exchange.
bool MessageFilter::NeedsAnswers() const {
  for (const auto& any_of : all_of_)
    for (const Term& term : any_of)
      if (term.kind == Term::Kind::Unanswered) return true;
  return false;
}

}  // namespace kesto
