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

bool Pattern(const std::string& pattern, std::string_view text, int flags = 0) {
  return fnmatch(pattern.c_str(), std::string(text).c_str(), flags) == 0;
}

// Status names match whatever their case: "wrongparameter" is WrongParameter.
bool StatusPattern(const std::string& pattern, std::string_view text) { return Pattern(pattern, text, FNM_CASEFOLD); }

bool HasWildcards(const std::string& pattern) { return pattern.find_first_of("*?[\\") != std::string::npos; }

// The edit distance of two names, letters compared regardless of case.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Whether the letters of `short_name` stand in `name` in their order (an
// abbreviation: GetEnvParams of GetEnvironmentParams), regardless of case.
bool Abbreviates(std::string_view short_name, std::string_view name) {
  std::size_t at = 0;
  for (const char c : name)
    if (at < short_name.size() &&
        std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(short_name[at])))
      ++at;
  return at == short_name.size();
}

// The (up to) three names nearest to `wrong`, nearest first, as "A, B or C":
// the names it abbreviates first, then by edit distance.
std::string Nearest(const std::string& wrong, const std::vector<std::string_view>& names) {
  std::vector<std::pair<std::size_t, std::string_view>> ranked;
  for (const std::string_view name : names)
    ranked.emplace_back(Distance(wrong, name) + (Abbreviates(wrong, name) ? 0 : 1000), name);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ranked.erase(std::unique(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second == b.second; }),
               ranked.end());
  std::string text;
  const std::size_t shown = std::min<std::size_t>(3, ranked.size());
  for (std::size_t i = 0; i < shown; ++i)
    text += std::string(i == 0 ? "" : i + 1 == shown ? " or " : ", ") + std::string(ranked[i].second);
  return text;
}

// Every message name of the registry.
std::vector<std::string_view> MessageNames() {
  std::vector<std::string_view> names;
  for (const CommandRule* rule : Registry::Get().commands()) names.push_back(rule->name);
  for (const ResultRule* rule : Registry::Get().results()) names.push_back(rule->name);
  return names;
}

bool NamesSomeMessage(const std::string& pattern) {
  for (const std::string_view name : MessageNames())
    if (Pattern(pattern, name)) return true;
  return false;
}

// The vocabularies of every status: the messages' own (answers, errors,
// results) and those of the records of results.
std::vector<const Vocabulary*> StatusVocabularies() {
  std::vector<const Vocabulary*> vocabularies{&kResultStatus};
  for (const ResultRule* rule : Registry::Get().results()) {
    const MessageShape shape = Registry::Get().ShapeOf(*rule);
    if (shape.record_status != nullptr && shape.record_status->vocabulary != nullptr &&
        std::find(vocabularies.begin(), vocabularies.end(), shape.record_status->vocabulary) == vocabularies.end())
      vocabularies.push_back(shape.record_status->vocabulary);
  }
  return vocabularies;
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

// Every status name (a message's own, a record's).
std::vector<std::string_view> StatusNames() {
  std::vector<std::string_view> names;
  for (const Vocabulary* vocabulary : StatusVocabularies())
    for (const Name& name : vocabulary->values) names.push_back(name.text);
  return names;
}

// A status pattern must be able to match: a name of a status, or the text
// of a value outside its table ("Error Number 4711", "Unknown 9").
bool MatchesSomeStatus(const std::string& pattern) {
  for (const Vocabulary* vocabulary : StatusVocabularies()) {
    for (const Name& name : vocabulary->values)
      if (StatusPattern(pattern, name.text)) return true;
    const std::string fallback(vocabulary->fallback);
    if (pattern.starts_with(fallback) || StatusPattern(pattern, fallback + "1")) return true;
  }
  return false;
}

// A name without wildcards must name a message: a typo would select nothing
// and look like a capture without it. A pattern may match nothing.
bool NameTermTaken(const std::string& name, const std::string& word, std::string& error) {
  if (HasWildcards(name) || NamesSomeMessage(name)) return true;
  error = "--only: \"" + Shown(name) + "\"" + (name == word ? "" : " in \"" + Shown(word) + "\"") +
          " names no message (the nearest: " + Nearest(name, MessageNames()) + ")";
  return false;
}

}  // namespace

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
    if (ms.empty() || ec != std::errc() || end != ms.data() + ms.size() || !(value >= 0) || value > 1e12) {
      error = "--only: \"" + Shown(ms) + "\" in \"" + Shown(word) + "\" is not a number of milliseconds";
      return false;
    }
    term.kind = word[7] == '>' ? Term::Kind::LatencyAbove : Term::Kind::LatencyBelow;
    term.number = static_cast<std::int64_t>(value * 1000.0 + 0.5);
  } else if (word == "unanswered") {
    term.kind = Term::Kind::Unanswered;
  } else if (word == "overdue") {
    term.kind = Term::Kind::Overdue;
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
    if (!NameTermTaken(word, word, error)) return false;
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
      error = "--only: \"" + Shown(value) + "\" in \"" + Shown(word) + "\" matches no status (the nearest: " +
              Nearest(value, StatusNames()) + "; a value outside the table: " + std::string(kResultStatus.fallback) +
              "N)";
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
    if (!NameTermTaken(value, word, error)) return false;
  } else if (key == "tag") {
    term.kind = Term::Kind::Tag;
    term.text = value;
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
            "unanswered, overdue, to-server, from-server)";
    return false;
  }
  return true;
}

bool MessageFilter::Add(const std::string& expression, std::string& error) {
  // The expression's shape first (no empty term), then each term.
  std::vector<std::string> words;
  for (std::size_t at = 0;;) {
    const std::size_t comma = expression.find(',', at);
    words.push_back(Trim(expression.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (words.back().empty()) {
      error = "--only: an empty term in \"" + Shown(expression) + "\"";
      return false;
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  std::vector<Term> any_of;
  for (const std::string& word : words) {
    Term term;
    if (!ParseTerm(word, term, error)) return false;
    any_of.push_back(std::move(term));
  }
  all_of_.push_back(std::move(any_of));
  return true;
}

namespace {

// Whether the message's own status, or the status of one of its records,
// matches `pattern` (`matching`), or does not (`!matching`).
bool SomeStatus(const std::string& pattern, const MessageSummary& message, bool matching) {
  if (message.status.has_value() && StatusPattern(pattern, message.StatusName()) == matching) return true;
  if (message.records == 0) return false;
  if (message.records > message.records_not_ok && StatusPattern(pattern, ValueText(*message.record_status, kAllOK)) == matching) return true;
  for (const auto& [value, count] : message.record_statuses)
    if (StatusPattern(pattern, ValueText(*message.record_status, value)) == matching) return true;
  return false;
}

}  // namespace

bool MessageFilter::TermMatches(const Term& term, const MessageSummary& message, bool to_server,
                                const Exchange* exchange, bool overdue_now) const {
  switch (term.kind) {
    case Term::Kind::Name: return message.listed && Pattern(term.text, message.name);
    case Term::Kind::Tag: return message.tag == term.text;
    case Term::Kind::ToServer: return to_server;
    case Term::Kind::FromServer: return !to_server;
    case Term::Kind::Status: return SomeStatus(term.text, message, true);
    case Term::Kind::NotStatus: return SomeStatus(term.text, message, false);
    case Term::Kind::DataType: return message.data_type == term.number;
    case Term::Kind::CommandId: return message.data_type == 0 && message.command_id == term.number;
    case Term::Kind::LatencyAbove: return exchange != nullptr && exchange->paired && exchange->latency_us > term.number;
    case Term::Kind::LatencyBelow: return exchange != nullptr && exchange->paired && exchange->latency_us < term.number;
    case Term::Kind::Unanswered: return exchange != nullptr && message.role == Role::Command && exchange->unanswered;
    case Term::Kind::Overdue:
      if (exchange == nullptr || answer_timeout_ <= 0) return false;
      if (message.role == Role::Command)
        return overdue_now || (exchange->response_frame != 0 && exchange->response_latency_us > answer_timeout_);
      return exchange->paired && exchange->latency_us > answer_timeout_;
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

bool MessageFilter::SelectsReport(const MessageSummary& command, const UnansweredCommand& report) const {
  Exchange fate;
  fate.role = Role::Command;
  fate.command_id = report.command_id;
  fate.stream = report.stream;
  fate.unanswered = report.why != Unanswered::Overdue;
  const bool overdue_now = report.why == Unanswered::Overdue;
  return std::all_of(all_of_.begin(), all_of_.end(), [&](const std::vector<Term>& any_of) {
    return std::any_of(any_of.begin(), any_of.end(),
                       [&](const Term& term) { return TermMatches(term, command, true, &fate, overdue_now); });
  });
}

bool MessageFilter::NeedsAnswers() const {
  for (const auto& any_of : all_of_)
    for (const Term& term : any_of)
      if (term.kind == Term::Kind::Unanswered || term.kind == Term::Kind::Overdue) return true;
  return false;
}

}  // namespace kesto
