// Tracker state, units and environment: shutting the server down, the status queries,
// temperature range, units, the parameterless tracker actions, the laser and the
// environment and refraction parameters.
#include <algorithm>

#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// ---- Value tables of these messages ------------------------------------------

constexpr Name kTrackerProcessorStatusNames[] = {
    {0, "NoTPFound"}, {1, "TPFound"}, {2, "NBOpen"}, {3, "Booted"}, {4, "CompensationSet"}, {5, "Initialized"},
};
constexpr Name kLaserStatusNames[] = {
    {0, "LCPCommFailed"}, {1, "LCPNotAvail"},       {2, "LaserHeatingUp"},
    {3, "LaserReady"},    {4, "UnableToStabilize"}, {5, "LaserOff"},
};
constexpr Name kAdmStatusNames[] = {
    {0, "NoADM"}, {1, "ADMCommFailed"},      {2, "ADMReady"},       {3, "ADMBusy"},
    {4, "HWError"}, {5, "SecurityLockActive"}, {6, "NotCompensated"},
};
constexpr Name kTrackerStatusNames[] = {{0, "NotReady"}, {1, "Busy"}, {2, "Ready"}, {3, "6DStatusInvalid"}};
constexpr Name kTemperatureRangeNames[] = {{0, "Low"}, {1, "Medium"}, {2, "High"}};
constexpr Name kLengthUnitNames[] = {
    {0, "Meter"}, {1, "Millimeter"}, {2, "Micron"}, {3, "Foot"}, {4, "Yard"}, {5, "Inch"},
};
constexpr Name kAngleUnitNames[] = {{0, "Radian"}, {1, "Degree"}, {2, "Gon"}};
constexpr Name kTemperatureUnitNames[] = {{0, "Celsius"}, {1, "Fahrenheit"}};
constexpr Name kPressureUnitNames[] = {
    {0, "Mbar"}, {1, "HPascal"}, {2, "KPascal"}, {3, "MmHg"}, {4, "Psi"}, {5, "InH2O"}, {6, "InHg"},
};

// The lookup is a binary search: every table must be in value order.
static_assert(std::ranges::is_sorted(kTrackerProcessorStatusNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kLaserStatusNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kAdmStatusNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kTrackerStatusNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kTemperatureRangeNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kLengthUnitNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kAngleUnitNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kTemperatureUnitNames, {}, &Name::value));
static_assert(std::ranges::is_sorted(kPressureUnitNames, {}, &Name::value));

void AppendTrackerProcessorStatus(TextBuffer& out, std::int32_t v) {
  AppendName(out, kTrackerProcessorStatusNames, v, "Unknown ");
}
void AppendLaserStatus(TextBuffer& out, std::int32_t v) { AppendName(out, kLaserStatusNames, v, "Unknown "); }
void AppendAdmStatus(TextBuffer& out, std::int32_t v) { AppendName(out, kAdmStatusNames, v, "Unknown "); }
void AppendTrackerStatus(TextBuffer& out, std::int32_t v) { AppendName(out, kTrackerStatusNames, v, "Unknown "); }
void AppendTemperatureRange(TextBuffer& out, std::int32_t v) {
  AppendName(out, kTemperatureRangeNames, v, "Unknown ");
}
void AppendLengthUnit(TextBuffer& out, std::int32_t v) { AppendName(out, kLengthUnitNames, v, "Unknown "); }
void AppendAngleUnit(TextBuffer& out, std::int32_t v) { AppendName(out, kAngleUnitNames, v, "Unknown "); }
void AppendTemperatureUnit(TextBuffer& out, std::int32_t v) {
  AppendName(out, kTemperatureUnitNames, v, "Unknown ");
}
void AppendPressureUnit(TextBuffer& out, std::int32_t v) { AppendName(out, kPressureUnitNames, v, "Unknown "); }

// The server knows one humidity unit, relative humidity: whatever the field
// holds, it is shown as "RH".
void AppendHumidityUnit(TextBuffer& out, std::int32_t) { Append(out, "RH"); }

// ---- Layouts -----------------------------------------------------------------

// The last result's status (offset 16) comes last, after the version and the
// serial number.
constexpr Row kSystemStatus[] = {
    Field("TrackerProcessorStatus", Enum(20, AppendTrackerProcessorStatus), "%s"),
    Field("LaserStatus", Enum(24, AppendLaserStatus), "%s"),
    Field("ADMStatus", Enum(28, AppendAdmStatus), "%s"),
    Field("KV VersionNumber", Version(32), "%s"),
    Field("WeatherMonitorStatus", Enum(44, AppendWeatherMonitorStatus), "%s"),
    Field("FlagsValue", I32(48), "%ld"),
    Field("TrackerSerialNumber", I32(52), "%ld"),
    Field("LastResultStatus", Enum(16, AppendResultStatus), "%s"),
};

constexpr Row kTrackerStatus[] = {Field("Trackerstatus", Enum(16, AppendTrackerStatus), "%s")};

constexpr Row kTemperatureRangeCmd[] = {Field("TemperatureRange", Enum(12, AppendTemperatureRange), "%s")};
constexpr Row kTemperatureRangeAns[] = {Field("TemperatureRange", Enum(16, AppendTemperatureRange), "%s")};

constexpr Row kUnitsCmd[] = {
    Field("Length Unit", Enum(12, AppendLengthUnit), "%s"),
    Field("Angle Unit", Enum(16, AppendAngleUnit), "%s"),
    Field("Temperature Unit", Enum(20, AppendTemperatureUnit), "%s"),
    Field("Pressure Unit", Enum(24, AppendPressureUnit), "%s"),
    Field("Humidity Unit", Enum(28, AppendHumidityUnit), "%s"),
};
constexpr Row kUnitsAns[] = {
    Field("Length Unit", Enum(16, AppendLengthUnit), "%s"),
    Field("Angle Unit", Enum(20, AppendAngleUnit), "%s"),
    Field("Temperature Unit", Enum(24, AppendTemperatureUnit), "%s"),
    Field("Pressure Unit", Enum(28, AppendPressureUnit), "%s"),
    Field("Humidity Unit", Enum(32, AppendHumidityUnit), "%s"),
};

// The laser switch is shown at every detail level.
constexpr Row kSwitchLaserCmd[] = {Field("Laser On", Enum(12, AppendBoolean), "%s").With(Gate::Always)};

constexpr Row kEnvironmentCmd[] = {
    Field("Temperature", F64(12), "%f"),
    Field("Pressure", F64(20), "%f"),
    Field("Humidity", F64(28), "%f"),
};
constexpr Row kEnvironmentAns[] = {
    Field("Temperature", F64(16), "%f"),
    Field("Pressure", F64(24), "%f"),
    Field("Humidity", F64(32), "%f"),
};

constexpr Row kRefractionCmd[] = {
    Field("IfmRefractionIndex", F64(12), "%f"),
    Field("AdmRefractionIndex", F64(20), "%f"),
};
constexpr Row kRefractionAns[] = {
    Field("IfmRefractionIndex", F64(16), "%f"),
    Field("AdmRefractionIndex", F64(24), "%f"),
};

// Both directions of a message that ends with an extra blank line.
constexpr CommandSide kBlank{.blank_line = true};

constexpr CommandRule kRules[] = {
    // The server's own ExitApplication is printed as the command, without a Status line.
    {.id = 0, .name = "ExitApplication", .form = CommandForm::CommandAlways},
    {.id = 1,
     .name = "GetSystemStatus",
     .command = kBlank,
     .answer = {.rows = kSystemStatus, .blank_line = true}},
    {.id = 2,
     .name = "GetTrackerStatus",
     .command = kBlank,
     .answer = {.rows = kTrackerStatus, .blank_line = true}},
    {.id = 3,
     .name = "SetTemperatureRange",
     .command = {.rows = kTemperatureRangeCmd, .blank_line = true},
     .answer = kBlank},
    {.id = 4,
     .name = "GetTemperatureRange",
     .command = kBlank,
     .answer = {.rows = kTemperatureRangeAns, .blank_line = true}},
    {.id = 5,
     .name = "SetUnits",
     .command = {.rows = kUnitsCmd, .blank_line = true},
     .answer = kBlank},
    {.id = 6,
     .name = "GetUnits",
     .command = kBlank,
     .answer = {.rows = kUnitsAns, .blank_line = true}},
    {.id = 7, .name = "Initialize"},
    {.id = 8, .name = "ReleaseMotors"},
    {.id = 9, .name = "ActivateCameraView"},
    {.id = 10, .name = "Park"},
    {.id = 11, .name = "SwitchLaser", .command = {.rows = kSwitchLaserCmd}},
    {.id = 20,
     .name = "SetEnvironmentParams",
     .command = {.rows = kEnvironmentCmd, .blank_line = true},
     .answer = kBlank},
    {.id = 21,
     .name = "GetEnvironmentParams",
     .command = kBlank,
     .answer = {.rows = kEnvironmentAns, .blank_line = true}},
    {.id = 22,
     .name = "SetRefractionParams",
     .command = {.rows = kRefractionCmd, .blank_line = true},
     .answer = kBlank},
    {.id = 23,
     .name = "GetRefractionParams",
     .command = kBlank,
     .answer = {.rows = kRefractionAns, .blank_line = true}},
};

}  // namespace

std::span<const CommandRule> TrackerStateCommands() { return kRules; }

}  // namespace kesto
