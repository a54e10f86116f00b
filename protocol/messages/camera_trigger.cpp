// Camera, statistics, trigger and timers: the statistic mode of stationary and
// continuous measurements, the still image, the camera picture parameters, the
// bird-bath check and move, the laser-on timer, display coordinate conversion,
// the trigger source, the face, the measurement camera mode and the external
// trigger.
//
// The value lines are detail lines (DetailLevel exactly 2) unless a row says
// Gate::Always. The bird-bath check, the laser-on timer, the trigger source,
// the measurement camera mode and the external trigger messages end with one
// extra line end in both directions, whatever the detail level.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// ---- Value tables of these messages -------------------------------------------
// All but TriggerSource print a value they do not hold as the bare "Unknown".

constexpr Name kStatisticModeNames[] = {
    {0, "Standard"},
    {1, "Extended"},
};

constexpr Name kTriggerSourceNames[] = {
    {0, "KV_TS_Undefined"},
    {1, "KV_TS_Internal_Application"},
    {2, "KV_TS_External"},
    {3, "KV_TS_External_EventMessage"},
};

constexpr Name kMeasurementCameraModeNames[] = {
    {0, "KV_MCM_Measure"},
    {1, "KV_MCM_Overview"},
};

constexpr Name kClockTransitionNames[] = {
    {0, "Negative"},
    {1, "Positive"},
};

constexpr Name kTriggerModeNames[] = {
    {0, "EventTrigger"},
    {1, "ContinuousExternalClockWithStartStop"},
    {2, "InternalClockWithExternalStartStop"},
};

constexpr Name kTriggerStartSignalNames[] = {
    {0, "Low"},
    {1, "High"},
};


constexpr Vocabulary kStatisticMode = TableOrText("StatisticMode", kStatisticModeNames);
constexpr Vocabulary kTriggerSource = Table("TriggerSource", kTriggerSourceNames);
constexpr Vocabulary kMeasurementCameraMode = TableOrText("MeasurementCameraMode", kMeasurementCameraModeNames);
constexpr Vocabulary kClockTransition = TableOrText("ClockTransition", kClockTransitionNames);
constexpr Vocabulary kTriggerMode = TableOrText("TriggerMode", kTriggerModeNames);
constexpr Vocabulary kTriggerStartSignal = TableOrText("TriggerStartSignal", kTriggerStartSignalNames);

// ---- Layouts ------------------------------------------------------------------
// Commands carry their parameters from offset 12, answers their values from
// offset 16 (behind the status); a Set command and its Get answer share one
// payload table.

// 80 SetStatisticMode command; 81 GetStatisticMode answer.
constexpr Row kStatisticModeCommand[] = {
    Field("StationaryMeasurements", Enum(0, kStatisticMode), "%s"),
    Field("ContinuousMeasurements", Enum(4, kStatisticMode), "%s"),
};

// 83 SetCameraParams command; 84 GetCameraParams answer.
constexpr Row kCameraParams[] = {
    Field("Contrast", I32(0), "%ld"),
    Field("Brightness", I32(4), "%ld"),
    Field("Saturation", I32(8), "%ld"),
};

// 87 CheckBirdBath answer: where the beam was and how far off the bird bath it is.
constexpr Row kCheckBirdBathAnswer[] = {
    Field("InitialHzAngle", F64(0), "%f"),
    Field("InitialVtAngle", F64(8), "%f"),
    Field("InitialDistance", F64(16), "%f"),
    Field("HzAngleDiff", F64(24), "%f"),
    Field("VtAngleDiff", F64(32), "%f"),
    Field("DistanceDiff", F64(40), "%f"),
};
static_assert(RowsEnd(kCheckBirdBathAnswer, 16) == 64);

// 92 SetLaserOnTimer command; 93 GetLaserOnTimer answer.
constexpr Row kLaserOnTimer[] = {
    Field("LaserOnTimeOffsetHour", I32(0), "%ld"),
    Field("LaserOnTimeOffsetMinute", I32(4), "%ld"),
};

// 94 ConvertDisplayCoordinates: the conversion type is a plain number.
constexpr Row kConvertDisplayCoordinatesCommand[] = {
    Field("ConversionType", I32(0), "%d"),
    Field("Val1", F64(4), "%f"),
    Field("Val2", F64(12), "%f"),
    Field("Val3", F64(20), "%f"),
};
constexpr Row kConvertDisplayCoordinatesAnswer[] = {
    Field("Val1", F64(0), "%f"),
    Field("Val2", F64(8), "%f"),
    Field("Val3", F64(16), "%f"),
};
static_assert(RowsEnd(kConvertDisplayCoordinatesAnswer, 16) == 40);

// 95 GoBirdBath2 command: the direction of the move, shown at every level.
constexpr Row kGoBirdBath2Command[] = {
    Field("ClockWise", Enum(0, kBoolean), "%s").With(Gate::Always),
};

// 96 SetTriggerSource command; 97 GetTriggerSource answer.
constexpr Row kTriggerSourceCommand[] = {
    Field("Trigger Source", Enum(0, kTriggerSource, "TriggerSource"), "%s"),
};

// 98 GetFace answer: the face as a plain number, shown at every level.
constexpr Row kGetFaceAnswer[] = {
    Field("Face", I32(0), "%d").With(Gate::Always),
};
static_assert(RowsEnd(kGetFaceAnswer, 16) == 20);

// 101 SetMeasurementCameraMode command; 102 GetMeasurementCameraMode answer.
constexpr Row kMeasurementCameraModeCommand[] = {
    Field("MeasurementCameraMode", Enum(0, kMeasurementCameraMode), "%s"),
};

// 115 SetExternTriggerParams command; 116 GetExternTriggerParams answer.
constexpr Row kExternTrigger[] = {
    Field("KV_ClockTransition", Enum(0, kClockTransition), "%s"),
    Field("KV_TriggerMode", Enum(4, kTriggerMode), "%s"),
    Field("KV_TriggerStartSignal", Enum(8, kTriggerStartSignal), "%s"),
    Field("lMinimalTimeDelay", I32(12), "%ld"),
};
static_assert(RowsEnd(kExternTrigger, 12) == 28);

constexpr CommandRule kRules[] = {
    {.id = 80, .name = "SetStatisticMode", .command = {.rows = kStatisticModeCommand}},
    // The answer carries no Status line, only the two modes.
    {.id = 81, .name = "GetStatisticMode", .answer = {.rows = kStatisticModeCommand, .status = StatusLine::None}},
    // One plain line in both directions, in the colour set last.
    {.id = 82, .name = "GetStillImage", .form = CommandForm::PlainLine},
    {.id = 83, .name = "SetCameraParams", .command = {.rows = kCameraParams}},
    {.id = 84, .name = "GetCameraParams", .answer = {.rows = kCameraParams}},
    {.id = 87,
     .name = "CheckBirdBath",
     .command = {.blank_line = true},
     .answer = {.rows = kCheckBirdBathAnswer, .blank_line = true}},
    {.id = 92,
     .name = "SetLaserOnTimer",
     .command = {.rows = kLaserOnTimer, .blank_line = true},
     .answer = {.blank_line = true}},
    {.id = 93,
     .name = "GetLaserOnTimer",
     .command = {.blank_line = true},
     .answer = {.rows = kLaserOnTimer, .blank_line = true}},
    // The answer's Status line is a detail line like its values.
    {.id = 94,
     .name = "ConvertDisplayCoordinates",
     .command = {.rows = kConvertDisplayCoordinatesCommand},
     .answer = {.rows = kConvertDisplayCoordinatesAnswer, .status = StatusLine::High}},
    {.id = 95, .name = "GoBirdBath2", .command = {.rows = kGoBirdBath2Command}},
    {.id = 96,
     .name = "SetTriggerSource",
     .command = {.rows = kTriggerSourceCommand, .blank_line = true},
     .answer = {.blank_line = true}},
    {.id = 97,
     .name = "GetTriggerSource",
     .command = {.blank_line = true},
     .answer = {.rows = kTriggerSourceCommand, .blank_line = true}},
    {.id = 98, .name = "GetFace", .answer = {.rows = kGetFaceAnswer}},
    {.id = 101,
     .name = "SetMeasurementCameraMode",
     .command = {.rows = kMeasurementCameraModeCommand, .blank_line = true},
     .answer = {.blank_line = true}},
    {.id = 102,
     .name = "GetMeasurementCameraMode",
     .command = {.blank_line = true},
     .answer = {.rows = kMeasurementCameraModeCommand, .blank_line = true}},
    {.id = 115,
     .name = "SetExternTriggerParams",
     .command = {.rows = kExternTrigger, .blank_line = true},
     .answer = {.blank_line = true}},
    {.id = 116,
     .name = "GetExternTriggerParams",
     .command = {.blank_line = true},
     .answer = {.rows = kExternTrigger, .blank_line = true}},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> CameraTriggerCommands() { return kRules; }

}  // namespace kesto
