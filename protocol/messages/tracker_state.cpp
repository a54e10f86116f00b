// Tracker state, units and environment: shutting the server down, the status queries,
// temperature range, units, the parameterless tracker actions, the laser and the
// environment and refraction parameters.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// ---- Value tables of these messages ------------------------------------------

constexpr Name kTrackerProcessorStatusNames[] = {
    {0, "NoTPFound"}, {1, "TPFound"}, {2, "NBOpen"}, {3, "Booted"}, {4, "CompensationSet"}, {5, "Initialized"},
};
// The number beside a name is the value as it stands in the message, so the pairs must stay
// together: a 3 in the LaserStatus field of GetSystemStatus is shown as LaserReady.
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


// A field refers to its vocabulary by pointer, so the vocabularies stand at namespace scope and
// outlive the rows. An unlisted number in one of these payload fields does not count against a
// message in Framing::NamesListedValues, which takes the status from the head rows and the event
// from the header row.
constexpr Vocabulary kTrackerProcessorStatus = Table("TrackerProcessorStatus", kTrackerProcessorStatusNames);
constexpr Vocabulary kLaserStatus = Table("LaserStatus", kLaserStatusNames);
constexpr Vocabulary kAdmStatus = Table("AdmStatus", kAdmStatusNames);
constexpr Vocabulary kTrackerStatus = Table("TrackerStatus", kTrackerStatusNames);
constexpr Vocabulary kTemperatureRange = Table("TemperatureRange", kTemperatureRangeNames);
constexpr Vocabulary kLengthUnit = Table("LengthUnit", kLengthUnitNames);
constexpr Vocabulary kAngleUnit = Table("AngleUnit", kAngleUnitNames);
constexpr Vocabulary kTemperatureUnit = Table("TemperatureUnit", kTemperatureUnitNames);
constexpr Vocabulary kPressureUnit = Table("PressureUnit", kPressureUnitNames);

// The server knows one humidity unit, relative humidity: whatever the field
// holds, it is shown as "RH".
constexpr Vocabulary kHumidityUnit = TableOrText("HumidityUnit", {}, "RH");

// ---- Layouts -----------------------------------------------------------------

// The last result's status (offset 16) comes last, after the version and the
// serial number.
constexpr Row kSystemStatus[] = {
    Field("TrackerProcessorStatus", Enum(4, kTrackerProcessorStatus), "%s"),
    Field("LaserStatus", Enum(8, kLaserStatus), "%s"),
    Field("ADMStatus", Enum(12, kAdmStatus), "%s"),
    Field("KV VersionNumber", Version(16, "VersionNumber"), "%s"),
    Field("WeatherMonitorStatus", Enum(28, kWeatherMonitorStatus), "%s"),
    Field("FlagsValue", I32(32), "%ld"),
    Field("TrackerSerialNumber", I32(36), "%ld"),
    Field("LastResultStatus", Enum(0, kResultStatus), "%s"),
};

constexpr Row kTrackerStatusValue[] = {Field("Trackerstatus", Enum(0, kTrackerStatus), "%s")};

// Shared by the Set command and the Get answer. The offset counts from the payload, which ShapeOf
// puts at kCommandPayload for a command and at kAnswerPayload for an answer, so one table fits
// both.
constexpr Row kTemperatureRangeCmd[] = {Field("TemperatureRange", Enum(0, kTemperatureRange), "%s")};

// Five values 4 bytes apart, the same record in the SetUnits command and the GetUnits answer.
// Payload values 1, 1, 0, 4 and any fifth number are shown as Millimeter, Degree, Celsius, Psi and
// RH.
constexpr Row kUnits[] = {
    Field("Length Unit", Enum(0, kLengthUnit, "LengthUnit"), "%s"),
    Field("Angle Unit", Enum(4, kAngleUnit, "AngleUnit"), "%s"),
    Field("Temperature Unit", Enum(8, kTemperatureUnit, "TemperatureUnit"), "%s"),
    Field("Pressure Unit", Enum(12, kPressureUnit, "PressureUnit"), "%s"),
    Field("Humidity Unit", Enum(16, kHumidityUnit, "HumidityUnit"), "%s"),
};

// The laser switch is shown at every detail level.
constexpr Row kSwitchLaserCmd[] = {Field("Laser On", Enum(0, kBoolean, "LaserOn"), "%s").With(Gate::Always)};

// Three 8-byte reals back to back: Humidity takes payload bytes 16 to 23, so the record ends at
// 24.
constexpr Row kEnvironment[] = {
    Field("Temperature", F64(0), "%f"),
    Field("Pressure", F64(8), "%f"),
    Field("Humidity", F64(16), "%f"),
};

// Two 8-byte reals, at payload bytes 0 to 7 and 8 to 15. Moving a field here moves it in both the
// Set command and the Get answer.
constexpr Row kRefraction[] = {
    Field("IfmRefractionIndex", F64(0), "%f"),
    Field("AdmRefractionIndex", F64(8), "%f"),
};

// Both directions of a message that ends with an extra blank line.
constexpr CommandSide kBlank{.blank_line = true};

// A Set rule has its rows on the command and the matching Get rule has the same rows on the
// answer. Rules 7 to 10 name no side, so both sides keep their defaults. The order is free for
// lookup, since the registry sorts by id, but an id must be unique across the tables of every
// group, or the registry's constructor throws.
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
     .answer = {.rows = kTrackerStatusValue, .blank_line = true}},
    {.id = 3,
     .name = "SetTemperatureRange",
     .command = {.rows = kTemperatureRangeCmd, .blank_line = true},
     .answer = kBlank},
    {.id = 4,
     .name = "GetTemperatureRange",
     .command = kBlank,
     .answer = {.rows = kTemperatureRangeCmd, .blank_line = true}},
    {.id = 5,
     .name = "SetUnits",
     .command = {.rows = kUnits, .blank_line = true},
     .answer = kBlank,
     .session_state = true},
    {.id = 6,
     .name = "GetUnits",
     .command = kBlank,
     .answer = {.rows = kUnits, .blank_line = true},
     .session_state = true},
    {.id = 7, .name = "Initialize"},
    {.id = 8, .name = "ReleaseMotors"},
    {.id = 9, .name = "ActivateCameraView"},
    {.id = 10, .name = "Park"},
    {.id = 11, .name = "SwitchLaser", .command = {.rows = kSwitchLaserCmd}},
    {.id = 20,
     .name = "SetEnvironmentParams",
     .command = {.rows = kEnvironment, .blank_line = true},
     .answer = kBlank},
    {.id = 21,
     .name = "GetEnvironmentParams",
     .command = kBlank,
     .answer = {.rows = kEnvironment, .blank_line = true}},
    {.id = 22,
     .name = "SetRefractionParams",
     .command = {.rows = kRefraction, .blank_line = true},
     .answer = kBlank},
    {.id = 23,
     .name = "GetRefractionParams",
     .command = kBlank,
     .answer = {.rows = kRefraction, .blank_line = true}},
};
// Evaluated while compiling, so a table that fails the check stops the build. It is given this
// table alone; an id that another group also uses comes to light when the registry is built.
static_assert(Checked(kRules));

}  // namespace

// The registry keeps the addresses of the rules behind this view, which holds because kRules has
// static storage.
std::span<const CommandRule> TrackerStateCommands() { return kRules; }

}  // namespace kesto
