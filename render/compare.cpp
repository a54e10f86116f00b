/*
 * Compares two recorded sessions, A and B, and writes the result either as sectioned text or as
 * JSON lines, one object per row. CompareSessions hands one Writer to the comparing functions in
 * turn; each computes figures for both sides, decides whether they differ, counts that on the
 * Writer and then writes the row. Rows that do not differ are dropped unless the `all` option is
 * set. Tables kept by name go through Merge, which pairs up two sorted maps, while connections are
 * first paired by PairConnections and then compared by command sequence and by final state. The
 * Writer holds a section's title back until a line follows, so the order of Section and Line calls
 * decides what the text shows.
 */
#include "render/compare.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "protocol/vocabularies.h"
#include "render/json_format.h"
#include "render/percentile.h"
#include "render/sequence_alignment.h"

namespace kesto {
namespace {

// "12.000250": microseconds as seconds; `plus`: "+12.000250" (the text's
// time after the first frame).
std::string Offset(std::int64_t us, bool plus = true) {
  // The negation is done in unsigned arithmetic, so the smallest 64-bit value does not overflow.
  // The sign is printed apart from the digits: -1500000 gives magnitude 1500000 and the text
  // "-1.500000", and -20 keeps its sign as "-0.000020".
  const std::uint64_t magnitude = us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  const std::string_view sign = us < 0 ? "-" : plus ? "+" : "";
  return fmt::format("{}{}.{:06d}", sign, magnitude / 1'000'000, magnitude % 1'000'000);
}

// Microseconds as milliseconds with the rest padded to three digits: 1234 gives "1.234" and 5
// gives "0.005". Meant for values that are not negative, since quotient and remainder would each
// carry a sign.
std::string Milliseconds(std::int64_t us) { return fmt::format("{}.{:03d}", us / 1000, us % 1000); }

// One JSON object of one difference.
class JsonLine {
 public:
  // Opens the object and writes "kind" first, so a reader of the lines can tell the row's type
  // from its first member. The setters return the line itself, which lets a whole row be written
  // as one chained expression ending in Take.
  explicit JsonLine(std::string_view kind) : members_(buffer_) {
    buffer_.push_back('{');
    Str("kind", kind);
  }
  JsonLine& Str(std::string_view key, std::string_view value) {
    AppendJsonString(members_.Key(key), value);
    return *this;
  }
  JsonLine& Int(std::string_view key, std::int64_t value) {
    AppendInt(members_.Key(key), value);
    return *this;
  }
  JsonLine& Real(std::string_view key, double value) {
    AppendJsonReal(members_.Key(key), value);
    return *this;
  }
  // Writes null for an absent value instead of leaving the key out, so rows of one kind keep the
  // same members.
  JsonLine& OptionalReal(std::string_view key, std::optional<double> value) {
    if (value) return Real(key, *value);
    Append(members_.Key(key), "null");
    return *this;
  }
  JsonLine& Bool(std::string_view key, bool value) {
    Append(members_.Key(key), value ? "true" : "false");
    return *this;
  }
  // A value already written as JSON.
  JsonLine& Raw(std::string_view key, std::string_view json) {
    Append(members_.Key(key), json);
    return *this;
  }
  // Closes the object and ends the line. Call it once, after the last member: the brace goes into
  // the same buffer, so a later member would land behind it.
  std::string Take() {
    buffer_.push_back('}');
    buffer_.push_back('\n');
    return std::string(buffer_.data(), buffer_.size());
  }

 private:
  // Must stay declared before `members_`, which is constructed from it; members are initialised in
  // the order of their declaration.
  TextBuffer buffer_;
  JsonMembers members_;
};

// The quoted and escaped form of a text as a string of its own, for JSON put together by hand and
// passed to JsonLine::Raw, which escapes nothing.
std::string JsonText(std::string_view text) {
  TextBuffer out;
  AppendJsonString(out, text);
  return std::string(out.data(), out.size());
}

// The output: the text's sections, headed by the two files once anything
// is written, or the JSON lines.
class Writer {
 public:
  Writer(const CompareOptions& options, std::string_view a_name, std::string_view b_name,
         const SessionRecord& a, const SessionRecord& b)
      : options_(options), a_name_(a_name), b_name_(b_name), a_(a), b_(b) {}

  bool json() const { return options_.json; }
  const CompareOptions& options() const { return options_; }
  // Only remembers the title. The next Line writes it; a Section call before any Line replaces it,
  // so a comparison that finds nothing leaves no empty heading. In JSON mode the comparisons write
  // no lines, and the titles are never shown.
  void Section(std::string title) { pending_ = std::move(title); }
  // Writes the pending title, after a blank line, and then the given text. Blanks are removed only
  // before the end of the whole argument: "a  \n" becomes "a\n", but in an argument holding two
  // lines the first keeps its blanks. The newline is the caller's to supply.
  void Line(std::string_view line) {
    if (!pending_.empty()) {
      body_ += '\n';
      body_ += pending_;
      body_ += '\n';
      pending_.clear();
    }
    // No blanks before a line's end (a column left empty).
    std::size_t end = line.size();
    const bool newline = end > 0 && line[end - 1] == '\n';
    if (newline) --end;
    while (end > 0 && line[end - 1] == ' ') --end;
    body_.append(line.substr(0, end));
    if (newline) body_ += '\n';
  }
  void Json(std::string line) { body_ += line; }
  // Counts one difference. Callers count before they decide about showing, so the total also
  // covers differences that are left out of the output, such as hunks past `max_hunks`.
  void Differs() { ++differences_; }
  std::size_t differences() const { return differences_; }

  // A place in file `a` (true) or b: text and JSON.
  std::string PlaceText(bool in_a, const Place& place) const {
    const SessionRecord& record = in_a ? a_ : b_;
    std::string text = fmt::format("      in {} at {} s, frame {}, stream {}", in_a ? 'A' : 'B',
                                   Offset(place.time - record.first_frame), place.frame, place.stream);
    if (!place.note.empty()) text += fmt::format(" ({})", place.note);
    return text + "\n";
  }
  std::string PlaceJson(bool in_a, const Place& place) const {
    const SessionRecord& record = in_a ? a_ : b_;
    // "ts" is the absolute time in seconds and "offset" the time since the first frame of the same
    // file. The offset is asked for without its plus sign, because a JSON number must not begin
    // with one.
    std::string json = fmt::format("{{\"file\":\"{}\",\"ts\":{}.{:06d},\"offset\":{},\"frame\":{},\"stream\":{}",
                                   in_a ? 'a' : 'b', place.time / 1'000'000, place.time % 1'000'000,
                                   Offset(place.time - record.first_frame, false),
                                   place.frame, place.stream);
    if (!place.note.empty()) json += ",\"reason\":" + JsonText(place.note);
    return json + "}";
  }

  // The two file names head the text only when some line was written, so sessions without a row to
  // show give an empty string. JSON is returned as it stands.
  std::string Finish() const {
    if (json() || body_.empty()) return body_;
    return fmt::format("--- A {}\n+++ B {}\n", a_name_, b_name_) + body_;
  }

 private:
  // The options, both names and both records are held by reference or view, so they must outlive
  // the Writer.
  const CompareOptions& options_;
  std::string_view a_name_, b_name_;
  const SessionRecord& a_;
  const SessionRecord& b_;
  std::string pending_;
  std::string body_;
  std::size_t differences_ = 0;
};

// Calls `each(key, a_value, b_value)` for every key of two sorted maps, in
// order; a value missing from one map is null.
template <typename Map, typename Each>
void Merge(const Map& a, const Map& b, Each each) {
  // Both iterators move forward together, and the smaller key goes first. Keys x, z in `a` and y,
  // z in `b` give the calls (x, value, null), (y, null, value), (z, value, value). This relies on
  // both maps being ordered by the `<` of their keys.
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
      // The null is cast to the pointer type because callers pass lambdas with `const auto*`
      // parameters, and a bare nullptr has no pointee type to deduce.
      each(ia->first, &ia->second, static_cast<const typename Map::mapped_type*>(nullptr));
      ++ia;
    } else if (ia == a.end() || ib->first < ia->first) {
      each(ib->first, static_cast<const typename Map::mapped_type*>(nullptr), &ib->second);
      ++ib;
    } else {
      each(ia->first, &ia->second, &ib->second);
      ++ia;
      ++ib;
    }
  }
}

// B minus A with its sign. The counts are unsigned, so the smaller is always taken from the
// larger: 5 and 3 give "-2", 3 and 5 give "+2", equal counts give "+0".
std::string Signed(std::uint64_t a, std::uint64_t b) {
  return b >= a ? fmt::format("+{}", b - a) : fmt::format("-{}", a - b);
}

// Compares how often each message occurs, separately for each direction. Index 0 of a count pair
// is towards the server and index 1 from it. Any inequality counts as a difference here; no
// threshold applies.
void CompareMix(Writer& w, const SessionRecord& a, const SessionRecord& b) {
  w.Section("message mix (A, B, B - A):");
  Merge(a.mix, b.mix, [&](const std::string& name, const auto* ca, const auto* cb) {
    for (std::size_t direction = 0; direction < 2; ++direction) {
      const std::uint64_t na = ca != nullptr ? (*ca)[direction] : 0;
      const std::uint64_t nb = cb != nullptr ? (*cb)[direction] : 0;
      // A message seen in one direction only would otherwise add a row of zeros for the other,
      // even under `all`.
      if (na == 0 && nb == 0) continue;
      const bool differs = na != nb;
      if (differs) w.Differs();
      if (!differs && !w.options().all) continue;
      const std::string_view way = direction == 0 ? "to-server" : "from-server";
      if (w.json()) {
        w.Json(JsonLine("message-count").Str("message", name).Str("direction", way).Int("a", static_cast<std::int64_t>(na))
                   .Int("b", static_cast<std::int64_t>(nb)).Bool("differs", differs).Take());
      } else {
        w.Line(fmt::format("  {:>9}  {:>9}  {:>9}  {:<11}  {}\n", na, nb, Signed(na, nb), way, name));
      }
    }
  });
}

// The rows of counted occurrences (statuses, record statuses, unanswered
// commands): A, B and the difference, and where a problem is met only in
// one of them (or more often in one), its places in that file.
template <typename Map, typename Label, typename Members, typename Relevant>
void CompareCounts(Writer& w, std::string title, std::string_view kind, const Map& a, const Map& b, Label label,
                   Members members, bool (*is_problem)(const typename Map::key_type&), Relevant relevant) {
  w.Section(std::move(title));
  // Stands for the side that lacks the key, so the code below needs no null checks.
  static const Occurrences kNone;
  Merge(a, b, [&](const typename Map::key_type& key, const Occurrences* oa, const Occurrences* ob) {
    const Occurrences& na = oa != nullptr ? *oa : kNone;
    const Occurrences& nb = ob != nullptr ? *ob : kNone;
    // A key that is not relevant never counts as a difference, even with unequal counts. Under
    // `all` its row is still written, in JSON with "differs" false.
    const bool differs = na.count != nb.count && relevant(key);
    if (differs) w.Differs();
    if (!differs && !w.options().all) return;
    // Places are taken from the side with the higher count only. With equal counts this picks B,
    // which does no harm because `places` is then false.
    const bool in_a = na.count > nb.count;
    const Occurrences& more = in_a ? na : nb;
    const bool places = differs && is_problem(key);
    if (w.json()) {
      JsonLine line(kind);
      members(line, key);
      line.Int("a", static_cast<std::int64_t>(na.count)).Int("b", static_cast<std::int64_t>(nb.count));
      line.Bool("differs", differs);
      if (places) {
        // The list starts as "[", so a size above 1 means an element is already there and a comma
        // is due.
        std::string list = "[";
        for (const Place& place : more.places) list += (list.size() > 1 ? "," : "") + w.PlaceJson(in_a, place);
        line.Raw("places", list + "]");
      }
      w.Json(line.Take());
      return;
    }
    w.Line(fmt::format("  {:>9}  {:>9}  {:>9}  {}\n", na.count, nb.count, Signed(na.count, nb.count), label(key)));
    if (!places) return;
    for (const Place& place : more.places) w.Line(w.PlaceText(in_a, place));
    // The count can exceed the number of places held, so the remainder is given as a number: a
    // count of 12 with 5 places ends in "and 7 more".
    if (more.count > more.places.size())
      w.Line(fmt::format("      and {} more in {}\n", more.count - more.places.size(), in_a ? 'A' : 'B'));
  });
}

using NamedStatus = std::pair<std::string, std::string>;

// Runs CompareCounts three times: for message statuses, record statuses and unanswered commands.
// The first run alone restricts which keys are relevant; in the other two every unequal count is a
// difference. For unanswered commands every key is a problem, so each difference there lists its
// places.
void CompareStatuses(Writer& w, const SessionRecord& a, const SessionRecord& b) {
  const auto label = [](const NamedStatus& key) { return key.first + "  " + key.second; };
  const auto members = [](JsonLine& line, const NamedStatus& key) {
    line.Str("message", key.first).Str("status", key.second);
  };
  // The statuses are kept by name: the one that is not a failure is AllOK's.
  static const std::string all_ok = ValueText(kResultStatus, kAllOK);
  // Uses only the static `all_ok` and captures nothing, which is what allows `+failed` to turn it
  // into the plain function pointer CompareCounts takes. Making `all_ok` an ordinary local would
  // break that.
  const auto failed = [](const NamedStatus& key) { return key.second != all_ok; };
  // A message's statuses are shown when a failure of it is met more often
  // in one session: how often it succeeded is then shown beside it; that
  // one session has more of a message than the other is the mix's to say.
  std::set<std::string> failing;
  // Collects the messages with at least one failure status whose counts are unequal. If a message
  // has AllOK 10 against 12 and one failure 0 against 1, both rows become relevant and both count.
  // With the failure at 1 against 1, the AllOK row is no difference.
  Merge(a.statuses, b.statuses, [&](const NamedStatus& key, const Occurrences* oa, const Occurrences* ob) {
    if (failed(key) && (oa != nullptr ? oa->count : 0) != (ob != nullptr ? ob->count : 0)) failing.insert(key.first);
  });
  const auto of_failing = [&](const NamedStatus& key) { return failing.contains(key.first); };
  const auto any = [](const auto&) { return true; };
  CompareCounts(w, "statuses (A, B, B - A):", "status", a.statuses, b.statuses, label, members, +failed, of_failing);
  CompareCounts(w, "record statuses (A, B, B - A):", "record-status", a.record_statuses, b.record_statuses, label,
                members, +failed, any);
  const auto name = [](const std::string& key) { return key; };
  const auto command = [](JsonLine& line, const std::string& key) { line.Str("command", key); };
  const auto always = [](const std::string&) { return true; };
  CompareCounts(w, "commands never answered (A, B, B - A):", "unanswered", a.unanswered, b.unanswered, name, command,
                +always, any);
}

// The latency figures of one command in one session, in microseconds. `answered` at 0 means there
// are no figures, and the other fields must then not be read as measurements.
struct LatencyFigures {
  std::size_t answered = 0;
  std::int64_t median = 0, p99 = 0, max = 0;
};

// An absent series and one with an empty sample both give the zeroed figures. The sample is copied
// because it has to be sorted for the percentiles and the record is const. The number answered and
// the maximum come from the series itself, not from the sample.
LatencyFigures FiguresOf(const LatencySeries* latencies) {
  LatencyFigures figures;
  if (latencies == nullptr || latencies->sample.empty()) return figures;
  std::vector<std::int64_t> sorted = latencies->sample;
  std::sort(sorted.begin(), sorted.end());
  figures.answered = latencies->answered;
  figures.median = NearestRankPercentile(sorted, 50);
  figures.p99 = NearestRankPercentile(sorted, 99);
  figures.max = latencies->max;
  return figures;
}

// B's figure against A's: grew (1) or shrank (-1) by more than the
// threshold and the floor, or neither (0).
int Change(std::int64_t a, std::int64_t b, double threshold) {
  // Small shifts are ignored whatever their ratio, so very short latencies do not report noise. A
  // shift exactly as large as the floor goes on to the factor test. That test is strict: with a
  // threshold of 2, 100 to 200 gives 0 and 100 to 201 gives 1, provided the floor is reached.
  if (std::llabs(b - a) < kLatencyFloorUs) return 0;
  if (static_cast<double>(b) > static_cast<double>(a) * threshold) return 1;
  if (static_cast<double>(a) > static_cast<double>(b) * threshold) return -1;
  return 0;
}

// B over A, so 200 and 300 give 1.5. There is no ratio to a figure of zero or less, which also
// keeps the division from dividing by zero.
std::optional<double> Ratio(std::int64_t a, std::int64_t b) {
  if (a <= 0) return std::nullopt;
  return static_cast<double>(b) / static_cast<double>(a);
}

// Judges each command by its median and its 99th percentile; the maximum is displayed but decides
// nothing. Shrinking counts as a difference just as growing does, yet only growth gets the star in
// the text and "grew" in the JSON.
void CompareLatency(Writer& w, const SessionRecord& a, const SessionRecord& b) {
  const double threshold = w.options().threshold;
  w.Section(fmt::format("latency from command to answer, ms (* grew more than {}x):", threshold));
  bool headed = false;
  Merge(a.latencies, b.latencies, [&](const std::string& name, const auto* la, const auto* lb) {
    const LatencyFigures fa = FiguresOf(la);
    const LatencyFigures fb = FiguresOf(lb);
    const bool both = fa.answered > 0 && fb.answered > 0;
    // The direction of change, 1, -1 or 0, not a latency. With a threshold of 2, a median going
    // from 10000 to 4000 us gives -1, because 10000 is above 8000, as long as the gap reaches the
    // floor.
    const int median = both ? Change(fa.median, fb.median, threshold) : 0;
    const int p99 = both ? Change(fa.p99, fb.p99, threshold) : 0;
    // A side without answers gives nothing to measure against, so the row then counts as a
    // difference without any threshold.
    const bool differs = !both || median != 0 || p99 != 0;
    if (differs) w.Differs();
    if (!differs && !w.options().all) return;
    if (w.json()) {
      const auto side = [](const LatencyFigures& f) {
        if (f.answered == 0) return std::string("{\"answered\":0,\"median_us\":null,\"p99_us\":null,\"max_us\":null}");
        return fmt::format("{{\"answered\":{},\"median_us\":{},\"p99_us\":{},\"max_us\":{}}}", f.answered, f.median,
                           f.p99, f.max);
      };
      w.Json(JsonLine("latency")
                 .Str("command", name)
                 .Raw("a", side(fa))
                 .Raw("b", side(fb))
                 .OptionalReal("median_ratio", both ? Ratio(fa.median, fb.median) : std::nullopt)
                 .OptionalReal("p99_ratio", both ? Ratio(fa.p99, fb.p99) : std::nullopt)
                 .Bool("grew", median > 0 || p99 > 0)
                 .Bool("differs", differs)
                 .Take());
      return;
    }
    // The column heads are written with the first row that is shown. Written earlier, they would
    // bring out the section title even when no command has a row.
    if (!headed) {
      w.Line(fmt::format("  {:<3}  {:>9}  {:>9}   {:>9}   {:>9}   {}\n", "", "answered", "median", "p99", "max",
                         "command"));
      headed = true;
    }
    const auto row = [&](std::string_view which, const LatencyFigures& f, std::string_view label) {
      if (f.answered == 0)
        return fmt::format("  {:<3}  {:>9}  {:>9}   {:>9}   {:>9}   {}\n", which, 0, "-", "-", "-", label);
      return fmt::format("  {:<3}  {:>9}  {:>9}   {:>9}   {:>9}   {}\n", which, f.answered, Milliseconds(f.median),
                         Milliseconds(f.p99), Milliseconds(f.max), label);
    };
    w.Line(row("A", fa, name));
    w.Line(row("B", fb, ""));
    if (!both) return;
    const auto ratio = [](std::int64_t x, std::int64_t y) {
      const std::optional<double> r = Ratio(x, y);
      return r ? fmt::format("{:.2f}", *r) : std::string("-");
    };
    // Each star has a field one character wide, so an absent star still takes a blank and the
    // columns stay aligned with the rows above.
    w.Line(fmt::format("  B/A  {:>9}  {:>9}{:1}  {:>9}{:1}  {:>9}\n", "", ratio(fa.median, fb.median),
                       median > 0 ? "*" : "", ratio(fa.p99, fb.p99), p99 > 0 ? "*" : "", ratio(fa.max, fb.max)));
  });
}

// ---- Command sequences ----------------------------------------------------

// The commands of both sessions as numbers that compare across the two:
// the same command (its bytes as the layout reads them), the same number.
class SequenceKeys {
 public:
  // A command's key is either an index into its own record's key table or, with the kHashedKey bit
  // set, a hash. Indexes of two records mean nothing to each other, so Map translates each table
  // into shared numbers. A hash cannot be turned back into an index; one hashed command in either
  // session therefore puts both sessions on hashes.
  SequenceKeys(const SessionRecord& a, const SessionRecord& b) {
    const auto hashed = [](const SessionRecord& r) {
      for (const ConnectionRecord& c : r.connections)
        for (const SequenceCommand& command : c.commands)
          if ((command.key & SessionRecord::kHashedKey) != 0) return true;
      return false;
    };
    // Has to be settled before the Map calls below, which read it, and for both records at once:
    // hashes on one side and joint numbers on the other would not compare.
    by_hash_ = hashed(a) || hashed(b);
    a_ = Map(a);
    b_ = Map(b);
  }
  // One number per command, in the order of the commands. Hashed keys lose their marker bit so
  // that they equal the plain hashes Map stores; this needs CommandKeyHash to leave that bit
  // clear. `in_a` must name the record the connection belongs to, as it selects the table that is
  // indexed.
  std::vector<std::uint32_t> Of(const ConnectionRecord& connection, bool in_a) const {
    const std::vector<std::uint32_t>& map = in_a ? a_ : b_;
    std::vector<std::uint32_t> keys;
    keys.reserve(connection.commands.size());
    for (const SequenceCommand& command : connection.commands)
      keys.push_back((command.key & SessionRecord::kHashedKey) != 0 ? command.key & ~SessionRecord::kHashedKey
                                                                       : map[command.key]);
    return keys;
  }

 private:
  std::vector<std::uint32_t> Map(const SessionRecord& record) {
    std::vector<std::uint32_t> map;
    map.reserve(record.keys());
    for (std::uint32_t i = 0; i < record.keys(); ++i) {
      const std::string_view key = record.Key(i);
      if (by_hash_) {
        // Under hashing, two different commands with the same hash count as the same command.
        map.push_back(CommandKeyHash(key));
        continue;
      }
      // A new key gets the current size of the joint table as its number, and a known key keeps
      // the one it has. With keys p, q in A and q, r in B, the tables become 0, 1 for A and 1, 2
      // for B, so q is 1 in both.
      const auto [it, added] = joint_.try_emplace(key, static_cast<std::uint32_t>(joint_.size()));
      map.push_back(it->second);
    }
    return map;
  }
  bool by_hash_ = false;
  // Its keys are views of the records' key texts, so the records have to stay in place while the
  // tables are built.
  std::unordered_map<std::string_view, std::uint32_t> joint_;
  std::vector<std::uint32_t> a_, b_;
};

// Pairs the client connections of A and B: in order, each of A with the
// first of B not yet paired whose first commands are the same (by id),
// failing that with the first of B not yet paired.
std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> PairConnections(
    const SessionRecord& a, const SessionRecord& b) {
  constexpr std::size_t kFirst = 3;
  // Compares at most three command ids, and fewer if one connection is shorter: ids 1, 2, 3, 4
  // match a connection holding only 1, 2. Two connections without commands match each other, but
  // an empty one never matches one that has commands.
  const auto same_start = [&](const ConnectionRecord& x, const ConnectionRecord& y) {
    if (x.commands.empty() != y.commands.empty()) return false;
    const std::size_t n = std::min({kFirst, x.commands.size(), y.commands.size()});
    for (std::size_t i = 0; i < n; ++i)
      if (x.commands[i].command_id != y.commands[i].command_id) return false;
    return true;
  };
  std::vector<bool> taken(b.connections.size(), false);
  std::vector<std::optional<std::size_t>> partner(a.connections.size());
  // This pass is finished for all of A before any makeshift pairing starts. If A holds starts X
  // and Y and B only Y, the second of A gets its true partner; in a single pass the first of A
  // would have taken it.
  for (std::size_t i = 0; i < a.connections.size(); ++i) {
    for (std::size_t j = 0; j < b.connections.size(); ++j) {
      if (taken[j] || !same_start(a.connections[i], b.connections[j])) continue;
      partner[i] = j;
      taken[j] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < a.connections.size(); ++i) {
    if (partner[i]) continue;
    for (std::size_t j = 0; j < b.connections.size(); ++j) {
      if (taken[j]) continue;
      partner[i] = j;
      taken[j] = true;
      break;
    }
  }
  // A's connections come first, in their order, then those of B left over. Because the second pass
  // accepts any free partner, connections remain alone only on the side that has more of them.
  std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> pairs;
  for (std::size_t i = 0; i < a.connections.size(); ++i) pairs.emplace_back(i, partner[i]);
  for (std::size_t j = 0; j < b.connections.size(); ++j)
    if (!taken[j]) pairs.emplace_back(std::nullopt, j);
  return pairs;
}

std::string ConnectionName(char which, const ConnectionRecord& c) {
  return fmt::format("{} stream {} ({} > {})", which, c.stream, c.client, c.server);
}

// Shows the differing commands of one connection pair as hunks in the manner of diff -u. The
// alignment works on the numbers from SequenceKeys; command texts are produced only for lines that
// are shown.
void CompareSequence(Writer& w, const Registry& registry, const SessionRecord& a, const SessionRecord& b,
                     const ConnectionRecord& ca, const ConnectionRecord& cb, const SequenceKeys& keys) {
  const std::vector<std::uint32_t> ka = keys.Of(ca, true);
  const std::vector<std::uint32_t> kb = keys.Of(cb, false);
  // Three outcomes: no value when the sequences are too far apart to align, an empty list when
  // they are equal, otherwise the changes in order.
  const std::optional<std::vector<SequenceChange>> changes = AlignSequences(ka, kb);
  const std::size_t context = w.options().context;
  const auto text_a = [&](std::size_t i) { return a.TextOf(ca.commands[i], registry); };
  const auto text_b = [&](std::size_t i) { return b.TextOf(cb.commands[i], registry); };
  const std::string title = fmt::format("command sequence, {} against {}:", ConnectionName('A', ca),
                                        ConnectionName('B', cb));
  if (changes && changes->empty()) {
    if (!w.options().all) return;
    if (w.json()) {
      w.Json(JsonLine("sequence").Int("a_stream", static_cast<std::int64_t>(ca.stream))
                 .Int("b_stream", static_cast<std::int64_t>(cb.stream)).Int("a_commands", static_cast<std::int64_t>(ka.size()))
                 .Int("b_commands", static_cast<std::int64_t>(kb.size())).Bool("differs", false).Take());
    } else {
      w.Section(title);
      w.Line(fmt::format("  the same {} commands\n", ka.size()));
    }
    return;
  }
  std::vector<SequenceHunk> hunks;
  bool too_different = false;
  if (changes) {
    hunks = HunksOf(*changes, ka.size(), kb.size(), context);
  } else {
    // Only the first divergence is known: what follows it is shown as a
    // change of a few commands.
    too_different = true;
    std::size_t head = 0;
    while (head < ka.size() && head < kb.size() && ka[head] == kb[head]) ++head;
    // The change covers up to `context` commands of each side from the divergence on, cut at the
    // end of each sequence. With 10 equal commands, lengths 100 and 11 and a context of 3, it is
    // 10 to 13 in A and 10 to 11 in B.
    SequenceChange change{head, std::min(ka.size(), head + context), head, std::min(kb.size(), head + context)};
    hunks = HunksOf({change}, ka.size(), kb.size(), context);
  }
  const std::size_t shown = std::min(hunks.size(), w.options().max_hunks);
  if (!w.json()) {
    w.Section(title);
    w.Line(fmt::format("--- A stream {}\n+++ B stream {}\n", ca.stream, cb.stream));
  }
  // The loop goes through all hunks, not just the shown ones, because each counts as a difference.
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    w.Differs();
    if (h >= shown) continue;
    const SequenceHunk& hunk = hunks[h];
    std::vector<std::string> lines;
    // `ia` and `ib` walk the hunk side by side. Say it covers 4 to 9 in A and 4 to 10 in B, with a
    // change of 6 to 7 against 6 to 8. Commands 4 and 5 are context, 6 of A is removed, 6 and 7 of
    // B are added, then 7 and 8 of A are context again. The header is "@@ -5,5 +5,6 @@".
    std::size_t ia = hunk.a_begin;
    std::size_t ib = hunk.b_begin;
    for (const SequenceChange& change : hunk.changes) {
      // Unchanged commands are equal on both sides, so both indexes advance and the text is taken
      // from A alone.
      for (; ia < change.a_begin; ++ia, ++ib) lines.push_back(" " + text_a(ia));
      for (; ia < change.a_end; ++ia) lines.push_back("-" + text_a(ia));
      for (; ib < change.b_end; ++ib) lines.push_back("+" + text_b(ib));
    }
    for (; ia < hunk.a_end; ++ia, ++ib) lines.push_back(" " + text_a(ia));
    const std::size_t a_count = hunk.a_end - hunk.a_begin;
    const std::size_t b_count = hunk.b_end - hunk.b_begin;
    // As diff -u numbers lines: from 1, and an empty range by the line before it.
    const std::size_t a_start = a_count > 0 ? hunk.a_begin + 1 : hunk.a_begin;
    const std::size_t b_start = b_count > 0 ? hunk.b_begin + 1 : hunk.b_begin;
    if (w.json()) {
      JsonLine line("sequence");
      line.Int("a_stream", static_cast<std::int64_t>(ca.stream)).Int("b_stream", static_cast<std::int64_t>(cb.stream));
      line.Str("a_client", ca.client).Str("b_client", cb.client);
      line.Int("a_start", static_cast<std::int64_t>(a_start)).Int("a_count", static_cast<std::int64_t>(a_count));
      line.Int("b_start", static_cast<std::int64_t>(b_start)).Int("b_count", static_cast<std::int64_t>(b_count));
      // An empty range has no first command, and its begin may lie at the end of the sequence, so
      // the frame is looked up only when the range holds something.
      if (a_count > 0) line.Int("a_frame", static_cast<std::int64_t>(ca.commands[hunk.a_begin].frame));
      if (b_count > 0) line.Int("b_frame", static_cast<std::int64_t>(cb.commands[hunk.b_begin].frame));
      std::string list = "[";
      for (const std::string& text : lines) list += (list.size() > 1 ? "," : "") + JsonText(text);
      line.Raw("lines", list + "]");
      line.Bool("too_different", too_different).Bool("differs", true);
      w.Json(line.Take());
      continue;
    }
    std::string frames;
    if (a_count > 0) frames += fmt::format(" A frame {}", ca.commands[hunk.a_begin].frame);
    if (b_count > 0) frames += fmt::format("{} B frame {}", frames.empty() ? "" : ",", cb.commands[hunk.b_begin].frame);
    w.Line(fmt::format("@@ -{},{} +{},{} @@{}\n", a_start, a_count, b_start, b_count, frames));
    for (const std::string& text : lines) w.Line(text + "\n");
  }
  if (w.json()) return;
  if (too_different)
    w.Line(fmt::format("(the sequences differ in more than {} commands: only the first divergence is shown)\n",
                       AlignmentLimits{}.max_edits));
  // Only the text says that hunks were left out; in JSON they show up solely in the number of
  // differences.
  if (hunks.size() > shown) w.Line(fmt::format("(and {} more changes)\n", hunks.size() - shown));
}

// Compares the last known session values of a connection pair, key by key. A connection without a
// state is treated as one with no values, so each key of the other side is then a difference.
void CompareState(Writer& w, const ConnectionRecord& ca, const ConnectionRecord& cb) {
  static const SessionState kNone;
  const SessionState& sa = ca.state ? *ca.state : kNone;
  const SessionState& sb = cb.state ? *cb.state : kNone;
  // The keys of A in their own order, followed by those only B has. They are views of the strings
  // in the two states, not copies.
  std::vector<std::string_view> keys;
  for (const auto* state : {&sa, &sb})
    for (const auto& [key, value] : state->values)
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  // Null means the key is absent, which is kept distinct from a value that is an empty text.
  const auto value_of = [](const SessionState& state, std::string_view key) -> const std::string* {
    for (const auto& [k, v] : state.values)
      if (k == key) return &v;
    return nullptr;
  };
  w.Section(fmt::format("session state at the end, A stream {} against B stream {}:", ca.stream, cb.stream));
  bool headed = false;
  for (const std::string_view key : keys) {
    const std::string* va = value_of(sa, key);
    const std::string* vb = value_of(sb, key);
    // Once the first test is false, both values are present or both are absent, so testing `va`
    // alone is enough before both are dereferenced.
    const bool differs = (va == nullptr) != (vb == nullptr) || (va != nullptr && *va != *vb);
    if (differs) w.Differs();
    if (!differs && !w.options().all) continue;
    if (w.json()) {
      JsonLine line("session-state");
      line.Int("a_stream", static_cast<std::int64_t>(ca.stream)).Int("b_stream", static_cast<std::int64_t>(cb.stream));
      line.Str("key", key);
      line.Raw("a", va != nullptr ? JsonText(*va) : "null");
      line.Raw("b", vb != nullptr ? JsonText(*vb) : "null");
      w.Json(line.Bool("differs", differs).Take());
      continue;
    }
    if (!headed) {
      w.Line(fmt::format("  {:<24}  {:<24}  {}\n", "", "A", "B"));
      headed = true;
    }
    w.Line(fmt::format("  {:<24}  {:<24}  {}\n", key, va != nullptr ? *va : "(not known)",
                       vb != nullptr ? *vb : "(not known)"));
  }
}

// Reports connections without a partner first, then the sequences of all pairs, then their final
// states. The keys are built once here, since their numbers hold for every connection of the two
// records.
void CompareConnections(Writer& w, const Registry& registry, const SessionRecord& a, const SessionRecord& b) {
  const SequenceKeys keys(a, b);
  const auto pairs = PairConnections(a, b);
  w.Section("connections:");
  for (const auto& [ia, ib] : pairs) {
    if (ia && ib) continue;
    w.Differs();
    const bool in_a = ia.has_value();
    const ConnectionRecord& c = in_a ? a.connections[*ia] : b.connections[*ib];
    if (w.json()) {
      w.Json(JsonLine("connection").Str("only_in", in_a ? "a" : "b").Int("stream", static_cast<std::int64_t>(c.stream))
                 .Str("client", c.client).Str("server", c.server).Int("commands", static_cast<std::int64_t>(c.commands.size()))
                 .Bool("differs", true).Take());
      continue;
    }
    w.Line(fmt::format("  only in {}: stream {} ({} > {}), {} command{}\n", in_a ? 'A' : 'B', c.stream, c.client,
                       c.server, c.commands.size(), c.commands.size() == 1 ? "" : "s"));
  }
  for (const auto& [ia, ib] : pairs)
    if (ia && ib) CompareSequence(w, registry, a, b, a.connections[*ia], b.connections[*ib], keys);
  if (!w.json())
    for (const auto* record : {&a, &b})
      if (record->commands_not_kept > 0) {
        // Tells the reader that the sequences above cover only part of the session. It is a remark
        // for the text and does not count as a difference.
        w.Section("command sequences:");
        w.Line(fmt::format("  {} commands of {} past the first {} are not compared\n", record->commands_not_kept,
                           record == &a ? 'A' : 'B', SessionRecord::kMaxCommands));
      }
  for (const auto& [ia, ib] : pairs)
    if (ia && ib) CompareState(w, a.connections[*ia], b.connections[*ib]);
}

// ---- Result streams -------------------------------------------------------

struct StreamFigures {
  bool present = false;
  std::uint64_t results = 0;
  // Absent when a rate cannot be given: fewer than two results, or no time between the first and
  // the last.
  std::optional<double> per_second;
  double records_per_result = 0;
  std::uint64_t bad_records = 0;
  std::uint64_t points = 0;
  std::array<double, 3> mean{}, spread{};
};

// The figures of a result stream; a null stream gives the defaults with `present` false, which
// callers use to tell a missing stream from an idle one.
StreamFigures FiguresOf(const ResultStream* stream) {
  StreamFigures f;
  if (stream == nullptr) return f;
  f.present = true;
  f.results = stream->results;
  // The rate counts the intervals between results, not the results: 11 results spread over 1000000
  // us have 10 intervals and give 10 per second.
  if (stream->results > 1 && stream->last > stream->first)
    f.per_second = static_cast<double>(stream->results - 1) * 1e6 / static_cast<double>(stream->last - stream->first);
  f.records_per_result = stream->results > 0 ? static_cast<double>(stream->records) / static_cast<double>(stream->results) : 0;
  f.bad_records = stream->bad_records;
  f.points = stream->points;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    f.mean[axis] = stream->axes[axis].mean;
    // Takes `m2` as the sum of squared deviations from the mean, which makes this the sample
    // standard deviation. The points 1, 2 and 3 have an `m2` of 2, and sqrt(2 / 2) is 1. A single
    // point has no spread and gets 0.
    f.spread[axis] = stream->points > 1 ? std::sqrt(stream->axes[axis].m2 / static_cast<double>(stream->points - 1)) : 0;
  }
  return f;
}

// Two positive figures apart by more than the factor.
bool Beyond(double a, double b, double threshold) {
  // Equal figures, two zeros included, are never apart, while zero against anything positive
  // always is. The factor itself is not exceeded by reaching it: with a threshold of 2, 10 and 20
  // are not apart but 10 and 21 are.
  if (a == b) return false;
  if (a <= 0 || b <= 0) return true;
  return a > b * threshold || b > a * threshold;
}

void CompareResults(Writer& w, const SessionRecord& a, const SessionRecord& b) {
  const double threshold = w.options().threshold;
  Merge(a.results, b.results, [&](const std::string& name, const ResultStream* ra, const ResultStream* rb) {
    const StreamFigures fa = FiguresOf(ra);
    const StreamFigures fb = FiguresOf(rb);
    const bool both = fa.present && fb.present;
    // A stream found in one session only is reported as a rate difference. When both exist, having
    // a rate on just one side counts too; after that test both rates are present or both absent,
    // so checking A's is enough before reading B's.
    const bool rate = !both || (fa.per_second.has_value() != fb.per_second.has_value()) ||
                      (fa.per_second && Beyond(*fa.per_second, *fb.per_second, threshold));
    const bool records = both && Beyond(fa.records_per_result, fb.records_per_result, threshold);
    // Bad records have no tolerance: any inequality counts. The number of results, by contrast, is
    // shown but never judged.
    const bool bad = fa.bad_records != fb.bad_records;
    const bool points = both && Beyond(static_cast<double>(fa.points), static_cast<double>(fb.points), threshold);
    std::array<bool, 3> mean{}, spread{};
    bool any_axis = false;
    // The axes are judged only if both sides have points; otherwise all marks stay false. Means of
    // 1.0 and 1.5 with spreads of 0.2 and 0.3 differ, since 0.5 is above 0.3. With one point on
    // each side both spreads are 0, so any movement of the mean counts.
    for (std::size_t axis = 0; axis < 3 && both && fa.points > 0 && fb.points > 0; ++axis) {
      // A mean moved by more than the larger spread; a spread grown or shrunk by the factor.
      mean[axis] = std::fabs(fa.mean[axis] - fb.mean[axis]) > std::max(fa.spread[axis], fb.spread[axis]);
      spread[axis] = Beyond(fa.spread[axis], fb.spread[axis], threshold);
      any_axis = any_axis || mean[axis] || spread[axis];
    }
    const bool differs = rate || records || bad || points || any_axis;
    if (differs) w.Differs();
    if (!differs && !w.options().all) return;
    if (w.json()) {
      // A missing stream becomes null as a whole. For a stream without points "mean" and "spread"
      // are left out, so their zeros cannot be mistaken for a position.
      const auto side = [](const StreamFigures& f) {
        if (!f.present) return std::string("null");
        const auto triple = [](const std::array<double, 3>& v) {
          TextBuffer out;
          out.push_back('[');
          for (std::size_t i = 0; i < 3; ++i) {
            if (i > 0) out.push_back(',');
            AppendJsonReal(out, v[i]);
          }
          out.push_back(']');
          return std::string(out.data(), out.size());
        };
        std::string json = fmt::format("{{\"results\":{},", f.results);
        TextBuffer per_second;
        if (f.per_second) AppendJsonReal(per_second, *f.per_second); else Append(per_second, "null");
        TextBuffer per_result;
        AppendJsonReal(per_result, f.records_per_result);
        json += fmt::format("\"per_second\":{},\"records_per_result\":{},\"bad_records\":{},\"points\":{}",
                            std::string_view(per_second.data(), per_second.size()),
                            std::string_view(per_result.data(), per_result.size()), f.bad_records, f.points);
        if (f.points > 0) json += ",\"mean\":" + triple(f.mean) + ",\"spread\":" + triple(f.spread);
        return json + "}";
      };
      // Names the figures that made the row differ, for example ["per_second","mean_x"]; it stays
      // an empty list for a row shown only because of `all`.
      std::string what = "[";
      const auto add = [&](bool on, std::string_view item) {
        if (on) what += (what.size() > 1 ? ",\"" : "\"") + std::string(item) + "\"";
      };
      add(rate, "per_second");
      add(records, "records_per_result");
      add(bad, "bad_records");
      add(points, "points");
      static constexpr std::string_view kMean[] = {"mean_x", "mean_y", "mean_z"};
      static constexpr std::string_view kSpread[] = {"spread_x", "spread_y", "spread_z"};
      for (std::size_t axis = 0; axis < 3; ++axis) {
        add(mean[axis], kMean[axis]);
        add(spread[axis], kSpread[axis]);
      }
      w.Json(JsonLine("result-stream").Str("name", name).Raw("a", side(fa)).Raw("b", side(fb))
                 .Raw("what", what + "]").Bool("differs", differs).Take());
      return;
    }
    // Each stream gets its own section, opened only after the decision to show it.
    w.Section(fmt::format("result stream {} (* differs):", name));
    w.Line(fmt::format("  {:<16}  {:>14}  {:>14}\n", "", "A", "B"));
    const auto row = [&](std::string_view label, const StreamFigures& x, const StreamFigures& y, auto value, bool mark) {
      w.Line(fmt::format("  {:<16}  {:>14}  {:>14}{}\n", label, x.present ? value(x) : "-", y.present ? value(y) : "-",
                         mark ? "  *" : ""));
    };
    row("results", fa, fb, [](const StreamFigures& f) { return std::to_string(f.results); }, false);
    row("results/s", fa, fb,
        [](const StreamFigures& f) { return f.per_second ? fmt::format("{:.2f}", *f.per_second) : std::string("-"); },
        rate);
    row("records/result", fa, fb, [](const StreamFigures& f) { return fmt::format("{:.2f}", f.records_per_result); },
        records);
    row("bad records", fa, fb, [](const StreamFigures& f) { return std::to_string(f.bad_records); }, bad);
    row("points", fa, fb, [](const StreamFigures& f) { return std::to_string(f.points); }, points);
    // Without points on either side the axis rows would hold nothing but dashes. If just one side
    // has points, they are written with a dash for the other.
    if (fa.points == 0 && fb.points == 0) return;
    static constexpr char kAxis[] = {'X', 'Y', 'Z'};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const auto has = [](const StreamFigures& f) { return f.present && f.points > 0; };
      const auto mean_of = [&](const StreamFigures& f) { return has(f) ? fmt::format("{:.3f}", f.mean[axis]) : "-"; };
      const auto spread_of = [&](const StreamFigures& f) {
        return has(f) ? fmt::format("{:.3f}", f.spread[axis]) : "-";
      };
      w.Line(fmt::format("  {:<16}  {:>14}  {:>14}{}\n", fmt::format("mean {}", kAxis[axis]), mean_of(fa), mean_of(fb),
                         mean[axis] ? "  *" : ""));
      w.Line(fmt::format("  {:<16}  {:>14}  {:>14}{}\n", fmt::format("spread {}", kAxis[axis]), spread_of(fa),
                         spread_of(fb), spread[axis] ? "  *" : ""));
    }
  });
}

}  // namespace

// The order of the calls is the order of the sections in the output. The returned number counts
// all differences found, so it can be larger than the number of rows shown.
Comparison CompareSessions(const Registry& registry, const SessionRecord& a, std::string_view a_name,
                           const SessionRecord& b, std::string_view b_name, const CompareOptions& options) {
  Writer w(options, a_name, b_name, a, b);
  CompareMix(w, a, b);
  CompareStatuses(w, a, b);
  CompareLatency(w, a, b);
  CompareConnections(w, registry, a, b);
  CompareResults(w, a, b);
  return Comparison{w.Finish(), w.differences()};
}

}  // namespace kesto
