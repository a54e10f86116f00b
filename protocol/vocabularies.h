#pragma once
// The value vocabularies of the tracker protocol. A vocabulary is a named
// object: its sorted {value, text} table, the form of the text of a value the
// table does not hold (the fallback), and for flag words the bits and what
// each of them prints. Message tables point at these objects; the text
// printer, the JSON renderer and any other consumer read them the same way.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>


namespace kesto {

struct Name {
  std::int32_t value;
  std::string_view text;
};

// One part of a flag word. A single bit prints `set` or `clear`; a field of
// several bits prints `set`, its number, then `clear`.
struct FlagBit {
  std::string_view key;  // the name of the flag (JSON, field lists)
  std::uint8_t shift = 0;
  std::uint8_t width = 1;
  std::string_view set{};
  std::string_view clear{};

  constexpr std::uint32_t Of(std::uint32_t word) const { return (word >> shift) & ((1u << width) - 1u); }
};

enum class VocabularyForm : std::uint8_t {
  NumberFallback,  // a value outside the table prints `fallback` followed by the value ("Unknown 5")
  TextFallback,    // a value outside the table prints `fallback` alone ("Unknown")
  Boolean,         // 0 prints the table's "False", every other value `fallback` ("True")
  Flags,           // the parts of `bits`, in order; every value gives a text
};

struct Vocabulary {
  std::string_view name;  // the vocabulary's own name, for example "LengthUnit"
  std::span<const Name> values{};
  std::string_view fallback{};
  VocabularyForm form = VocabularyForm::NumberFallback;
  std::span<const FlagBit> bits{};
};

constexpr bool SortedByValue(std::span<const Name> table) {
  for (std::size_t i = 1; i < table.size(); ++i)
    if (!(table[i - 1].value < table[i].value)) return false;
  return true;
}

// Names are printable ASCII without quotes or backslashes, so JSON takes
// them as they stand.
constexpr bool PlainText(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  return true;
}
constexpr bool PlainNames(std::span<const Name> table, std::string_view fallback) {
  for (const Name& name : table)
    if (!PlainText(name.text)) return false;
  return PlainText(fallback);
}

// The constructors of vocabularies check their table at compile time: the
// lookup is a binary search, so a table out of value order does not compile.
consteval Vocabulary Table(std::string_view name, std::span<const Name> values,
                           std::string_view fallback = "Unknown ") {
  if (!SortedByValue(values)) throw "value table not in value order";
  if (!PlainNames(values, fallback)) throw "a name that is not plain printable text";
  return {name, values, fallback, VocabularyForm::NumberFallback, {}};
}
consteval Vocabulary TableOrText(std::string_view name, std::span<const Name> values,
                                 std::string_view fallback = "Unknown") {
  if (!SortedByValue(values)) throw "value table not in value order";
  if (!PlainNames(values, fallback)) throw "a name that is not plain printable text";
  return {name, values, fallback, VocabularyForm::TextFallback, {}};
}
consteval Vocabulary FlagWord(std::string_view name, std::span<const FlagBit> bits) {
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i].key.empty() || bits[i].width == 0 || bits[i].shift + bits[i].width > 32) throw "bad flag bit";
    for (std::size_t j = 0; j < i; ++j)
      if (bits[j].key == bits[i].key) throw "repeated flag name";
  }
  return {name, {}, {}, VocabularyForm::Flags, bits};
}

// Table lookup by exact value; an empty view when the value is not listed.
std::string_view FindName(std::span<const Name> table, std::int32_t value);
// The text of one value, in the parts it is made of: each fixed text is
// handed to `text(std::string_view)`, each number to `number(std::int64_t)`
// ("Unknown " and 9; "F1 G", 0, " UD0 ..."), in order. The text output
// writes them with its own number writer, others into a string.
template <typename Text, typename Number>
void ValueParts(const Vocabulary& vocabulary, std::int32_t value, Text text, Number number) {
  switch (vocabulary.form) {
    case VocabularyForm::Flags: {
      const auto word = static_cast<std::uint32_t>(value);
      for (const FlagBit& bit : vocabulary.bits) {
        if (bit.width == 1) {
          text(bit.Of(word) != 0 ? bit.set : bit.clear);
        } else {
          text(bit.set);
          number(bit.Of(word));
          text(bit.clear);
        }
      }
      return;
    }
    case VocabularyForm::Boolean:
      text(value == 0 ? FindName(vocabulary.values, 0) : vocabulary.fallback);
      return;
    case VocabularyForm::NumberFallback:
    case VocabularyForm::TextFallback: break;
  }
  const std::string_view name = FindName(vocabulary.values, value);
  if (!name.empty()) {
    text(name);
    return;
  }
  text(vocabulary.fallback);
  if (vocabulary.form == VocabularyForm::NumberFallback) number(value);
}
// The text of one value as a string.
std::string ValueText(const Vocabulary& vocabulary, std::int32_t value);

// ---- The vocabularies shared by several message groups -----------------------

extern const Vocabulary kBoolean;        // 0 "False", every other value "True"
extern const Vocabulary kResultStatus;   // status of answers, errors and results; fallback "Error Number %d"
extern const Vocabulary kStatusChange;   // system status change events; fallback "Unknown SystemStatus changed %d"
extern const Vocabulary kRotationStatus; // flag word, for example "F1 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0"
extern const Vocabulary kTipStatus;
extern const Vocabulary kTriggerCardType;
extern const Vocabulary kAdmType;
extern const Vocabulary kAtrType;
extern const Vocabulary kClinoType;
extern const Vocabulary kTargetType;
extern const Vocabulary kAccuracyModel;
extern const Vocabulary kTriggerStatus;
extern const Vocabulary kMeasStatus;
extern const Vocabulary kCameraType;
extern const Vocabulary kCameraIntegration;
extern const Vocabulary kProbeType;
extern const Vocabulary kTipType;
extern const Vocabulary kTipCompensationType;
extern const Vocabulary kClearQueueType;
extern const Vocabulary kMeasurementMode;
extern const Vocabulary kWeatherMonitorStatus;
extern const Vocabulary kTrackerType;
extern const Vocabulary kSystemParameter;

// The one status value that says nothing went wrong: "AllOK" of the result
// statuses (answers, errors, results) and of the measurement statuses of
// records alike. Everything that asks whether a status is good asks here.
inline constexpr std::int32_t kAllOK = 0;
constexpr bool IsAllOK(std::int32_t status) { return status == kAllOK; }

}  // namespace kesto
