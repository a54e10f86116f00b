#pragma once
// The value vocabularies of the tracker protocol: each turns one i32 into the
// text the tracker tools print for it. Tables are sorted {value, text} arrays
// looked up by binary search; a value outside a table prints its fallback
// ("Unknown %d" for most, "Error Number %d" for ResultStatus).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/text_format.h"

namespace kesto {

struct Name {
  std::int32_t value;
  std::string_view text;
};

// A converter appends the text of one value; message rules refer to
// vocabularies through this one pointer type.
using Converter = void (*)(TextBuffer& out, std::int32_t value);

// Table lookup by exact value; an empty view when the value is not listed.
std::string_view FindName(std::span<const Name> table, std::int32_t value);
// Appends the table's text, or the fallback prefix followed by the value.
void AppendName(TextBuffer& out, std::span<const Name> table, std::int32_t value, std::string_view fallback_prefix);

// Appends the table's text, or the bare word "Unknown" (no number) for a value
// outside the table, the fallback of a few message-specific tables.
void AppendNameOrUnknown(TextBuffer& out, std::span<const Name> table, std::int32_t value);

// The text a converter gives for a value (for callers that want a string).
std::string ConvertToString(Converter convert, std::int32_t value);

// Every value other than 0 is "True".
void AppendBoolean(TextBuffer& out, std::int32_t value);
// Status of answers, errors and results; fallback "Error Number %d".
void AppendResultStatus(TextBuffer& out, std::int32_t value);
// System status change events; fallback "Unknown SystemStatus changed %d".
void AppendStatusChange(TextBuffer& out, std::int32_t value);
// The rotation status bit field, for example "F1 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0".
void AppendRotationStatus(TextBuffer& out, std::int32_t value);
void AppendTipStatus(TextBuffer& out, std::int32_t value);
void AppendTriggerCardType(TextBuffer& out, std::int32_t value);
void AppendAdmType(TextBuffer& out, std::int32_t value);
void AppendAtrType(TextBuffer& out, std::int32_t value);
void AppendClinoType(TextBuffer& out, std::int32_t value);
void AppendTargetType(TextBuffer& out, std::int32_t value);
void AppendAccuracyModel(TextBuffer& out, std::int32_t value);
void AppendTriggerStatus(TextBuffer& out, std::int32_t value);
void AppendMeasStatus(TextBuffer& out, std::int32_t value);
void AppendCameraType(TextBuffer& out, std::int32_t value);
void AppendCameraIntegration(TextBuffer& out, std::int32_t value);
void AppendProbeType(TextBuffer& out, std::int32_t value);
void AppendTipType(TextBuffer& out, std::int32_t value);
void AppendTipCompensationType(TextBuffer& out, std::int32_t value);
void AppendClearQueueType(TextBuffer& out, std::int32_t value);
void AppendMeasurementMode(TextBuffer& out, std::int32_t value);
void AppendWeatherMonitorStatus(TextBuffer& out, std::int32_t value);
void AppendTrackerType(TextBuffer& out, std::int32_t value);
void AppendSystemParameter(TextBuffer& out, std::int32_t value);

// The tables themselves, for tests and for the rules of single messages.
std::span<const Name> TipStatusNames();
std::span<const Name> TriggerCardTypeNames();
std::span<const Name> AdmTypeNames();
std::span<const Name> AtrTypeNames();
std::span<const Name> ClinoTypeNames();
std::span<const Name> TargetTypeNames();
std::span<const Name> AccuracyModelNames();
std::span<const Name> TriggerStatusNames();
std::span<const Name> MeasStatusNames();
std::span<const Name> CameraTypeNames();
std::span<const Name> CameraIntegrationNames();
std::span<const Name> ProbeTypeNames();
std::span<const Name> TipTypeNames();
std::span<const Name> TipCompensationTypeNames();
std::span<const Name> ClearQueueTypeNames();
std::span<const Name> MeasurementModeNames();
std::span<const Name> WeatherMonitorStatusNames();
std::span<const Name> TrackerTypeNames();
std::span<const Name> SystemParameterNames();
std::span<const Name> ResultStatusNames();
std::span<const Name> StatusChangeNames();

}  // namespace kesto
