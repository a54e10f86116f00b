// Service and internal commands: compensation mode, data reload, raw measurement
// starts, accuracy model, tip assembly data and service queries.
//
// Unlike the other command groups, most parameter and value lines here print
// at every detail level. Only the GetReflectors2 and accuracy model answers and the detail
// lines of the tip assembly data keep the usual DetailLevel 2 gate. The ids
// from 1000 on are internal commands and carry the tags "[PC]" and "[PA]".
// Some service header lines end with blanks, which differ between the two
// directions of a message; they are kept exactly.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// ---- Value tables of these messages only -------------------------------------

constexpr Name kCompensationModeNames[] = {
    {0, "OFF"},
    {1, "FieldCheck"},
    {2, "Compensation"},
};

// What ReloadData makes the server read again.
constexpr Name kReloadDataTypeNames[] = {
    {0, "Reflectors"},
    {1, "CameraCompensation"},
    {2, "ProbeCompensation"},
    {3, "TipCompensation"},
    {4, "TipAssembly"},
    {50, "MeasurementCameraFactorySet"},
    {51, "MeasurementProbeFactorySet"},
};

// A compensation mode outside the table prints the bare "Unknown".
constexpr Vocabulary kCompensationMode = TableOrText("CompensationMode", kCompensationModeNames);
constexpr Vocabulary kReloadDataType = Table("ReloadDataType", kReloadDataTypeNames);

// ---- Parameter and value layouts ---------------------------------------------

// 141: the target recognition's zero pixel, printed distance first and the
// zero pixel itself last.
constexpr Row kATRCompensation[] = {
    Field("Distance", F64(32), "%f"),
    Field("StdDevZeroPixelX", F64(16), "%f"),
    Field("StdDevZeroPixelY", F64(24), "%f"),
    Field("ZeroPixelX", F64(0), "%f"),
    Field("ZeroPixelY", F64(8), "%f"),
};
static_assert(RowsEnd(kATRCompensation, 16) == 56);

// 142
constexpr Row kSystemSoftwareVersion[] = {
    Field("VersionStr", Text(0, 32), "%s"),
};
static_assert(RowsEnd(kSystemSoftwareVersion, 16) == 80);

// 143: the index at offset 24 prints before the one at 16.
constexpr Row kInclSensorComp[] = {
    Field("InclinationIndexC", F64(8), "%f"),
    Field("InclinationIndexL", F64(0), "%f"),
};
static_assert(RowsEnd(kInclSensorComp, 16) == 32);

// 1000 command, 1001 answer
constexpr Row kCompensationModeValue[] = {
    Field("CompensationMode", Enum(0, kCompensationMode), "%s"),
};

// 1002 command, 1003 answer
constexpr Row kCompensationParamsSet[] = {
    Field("ZeroParameterSet Active", Enum(0, kBoolean, "ZeroParameterSetActive"), "%s"),
};

// 1004: one reflector with its offsets and bird-bath position.
constexpr Row kReflectors2[] = {
    Field("TotalReflectors", I32(0), "%ld"),
    Field("InternalReflectorId", I32(4), "%ld"),
    Field("TargetType", Enum(8, kTargetType), "%s"),
    Field("IsAccurate", Enum(12, kBoolean), "%s"),
    Field("SurfaceOffset", F64(16), "%f"),
    Field("ADMOffset", F64(24), "%f"),
    Field("BBVerticalAngle", F64(32), "%f"),
    Field("BBHorizontalAngle", F64(40), "%f"),
    Field("BBDistance", F64(48), "%f"),
    Field("ActiveTrackerCompID", I32(56), "%ld"),
    Field("ActiveTracker", I32(60), "%ld"),
    Field("IsActive", Enum(64, kBoolean), "%s"),
    Field("ReflectorName", Text(68, 32), "%s"),
};
static_assert(RowsEnd(kReflectors2, 16) == 148);

// 1005 command
constexpr Row kReloadData[] = {
    Field("Data Type", Enum(0, kReloadDataType, "ReloadDataType"), "%s"),
};

// 1006 command
constexpr Row kStartRawAdmMeasurement[] = {
    Field("ADMCorrection", I32(0), "%ld"),
    Field("MeasTime", I32(4), "%ld"),
};

// 1008 command
constexpr Row kStartRawMultiMeasurement[] = {
    Field("SpatialDistance", F64(0), "%f"),
    Field("NumberOfPoints", I32(8), "%ld"),
};

// 1009 command
constexpr Row kStartRaw6DMultiMeasurement[] = {
    Field("SpatialDistance", F64(0), "%f"),
    Field("NumberOfPoints", I32(8), "%ld"),
    Field("TimeSeparation", I32(12), "%ld"),
};

// 1010: the tracker's accuracy model.
constexpr Row kTrackerAccuracyModelParameters[] = {
    Field("StdDevDOffsetADM", F64(0), "%f"),
    Field("StdDevDOffsetIFM", F64(8), "%f"),
    Field("StdDevDFactorIFM", F64(16), "%f"),
    Field("StdDevAngleConst", F64(24), "%f"),
    Field("StdDevAngleOffset", F64(32), "%f"),
    Field("StdDevAngleFactor", F64(40), "%f"),
    Field("UseIFM", Enum(48, kBoolean), "%s"),
};
static_assert(RowsEnd(kTrackerAccuracyModelParameters, 16) == 68);

// 2000 command: the name prints at every level, the tip data at DetailLevel 2.
constexpr Row kWriteTipAssemblyData[] = {
    Field("Name", Text(0, 32), "%s").With(Gate::Always),
    Field("TipType", Enum(64, kTipType), "%s"),
    Field("TipSerialNumberHighPart", I32(68), "%ld"),
    Field("TipSerialNumberLowPart", I32(72), "%ld"),
    Field("AssemblyIdNumber", I32(76), "%ld"),
    Field("BallRadius", F64(80), "%f"),
    Field("StylusLength", F64(88), "%f"),
    Field("ExpCoefficient", F64(96), "%f"),
    Field("StdTemperature", F64(104), "%f"),
};
static_assert(RowsEnd(kWriteTipAssemblyData, 12) == 124);

// 5000 command
constexpr Row kStartRawContinuousProbeMeasurement[] = {
    Field("TimeSeparation", I32(0), "%ld"),
    Field("NumberOfPoints", I32(4), "%ld"),
    Field("CorrectionFlag", I32(8), "%ld"),
    Field("FocusDistance", F64(12), "%f"),
    Field("VtAngle", F64(20), "%f"),
};

// The weather station and compact tracker details that these two answers
// carry after their status are not described: reserved bytes, shown by no
// line of the text.
constexpr Row kMeteoStationInfo[] = {Hidden(Reserved(0, 76))};
constexpr Row kCompactInfo[] = {Hidden(Reserved(0, 168))};

// ---- The rules ----------------------------------------------------------------

constexpr CommandRule kRules[] = {
    // The answer is the header alone.
    {.id = 134, .name = "RestoreStartupConditions", .answer = {.status = StatusLine::None}},
    // The weather station and compact tracker details of these two answers
    // are not shown; the Status line stands for them.
    {.id = 139,
     .name = "GetMeteoStationInfo",
     .command = {.header = "[C] GetMeteoStationInfo     \n"},
     .answer = {.rows = kMeteoStationInfo, .header = "[A] GetMeteoStationInfo    \n"}},
    {.id = 140,
     .name = "GetCompactInfo",
     .command = {.header = "[C] GetCompactInfo            \n"},
     .answer = {.rows = kCompactInfo, .header = "[A] GetCompactInfo            \n"}},
    {.id = 141,
     .name = "CallATRCompensation",
     .command = {.header = "[C] CallATRCompensation     \n"},
     .answer = {.rows = kATRCompensation, .gate = Gate::Always, .header = "[A] CallATRCompensation     \n"}},
    {.id = 142,
     .name = "GetSystemSoftwareVersion",
     .answer = {.rows = kSystemSoftwareVersion, .gate = Gate::Always}},
    {.id = 143,
     .name = "CallInclSensorComp",
     .command = {.header = "[C] CallInclSensorComp     \n"},
     .answer = {.rows = kInclSensorComp, .gate = Gate::Always, .header = "[A] CallInclSensorComp      \n"}},
    {.id = 1000,
     .name = "SetCompensationMode",
     .command = {.rows = kCompensationModeValue, .gate = Gate::Always}},
    {.id = 1001, .name = "GetCompensationMode", .answer = {.rows = kCompensationModeValue, .gate = Gate::Always}},
    {.id = 1002,
     .name = "SetCompensationParamsSet",
     .command = {.rows = kCompensationParamsSet, .gate = Gate::Always}},
    {.id = 1003,
     .name = "GetCompensationParamsSet",
     .answer = {.rows = kCompensationParamsSet, .gate = Gate::Always}},
    // One more line end in both directions, whatever the detail level.
    {.id = 1004,
     .name = "GetReflectors2",
     .command = {.blank_line = true},
     .answer = {.rows = kReflectors2, .blank_line = true}},
    {.id = 1005, .name = "ReloadData", .command = {.rows = kReloadData, .gate = Gate::Always}},
    {.id = 1006,
     .name = "StartRawAdmMeasurement",
     .command = {.rows = kStartRawAdmMeasurement, .gate = Gate::Always}},
    {.id = 1007, .name = "StartRawSingleMeasurement"},
    {.id = 1008,
     .name = "StartRawMultiMeasurement",
     .command = {.rows = kStartRawMultiMeasurement, .gate = Gate::Always}},
    {.id = 1009,
     .name = "StartRaw6DMultiMeasurement",
     .command = {.rows = kStartRaw6DMultiMeasurement, .gate = Gate::Always}},
    {.id = 1010, .name = "GetTrackerAccuracyModelParameters", .answer = {.rows = kTrackerAccuracyModelParameters}},
    {.id = 1011, .name = "StartAtrMeasurement"},
    {.id = 2000, .name = "WriteTipAssemblyDataToProbeDevice", .command = {.rows = kWriteTipAssemblyData}},
    // The probe device transfers show one line on the console, whichever way
    // they travel, and never reach the log file.
    {.id = 2001, .name = "ImportDataFromProbeDevice", .form = CommandForm::ConsoleLine},
    {.id = 2002, .name = "ExportDataToProbeDevice", .form = CommandForm::ConsoleLine},
    {.id = 5000,
     .name = "StartRawContinuousProbeMeasurement",
     .command = {.rows = kStartRawContinuousProbeMeasurement, .gate = Gate::Always}},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> ServiceCommands() { return kRules; }

}  // namespace kesto
