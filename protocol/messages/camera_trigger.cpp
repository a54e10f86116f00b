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


void AppendStatisticMode(TextBuffer& out, std::int32_t v) { AppendNameOrUnknown(out, kStatisticModeNames, v); }
void AppendTriggerSource(TextBuffer& out, std::int32_t v) { AppendName(out, kTriggerSourceNames, v, "Unknown "); }
void AppendMeasurementCameraMode(TextBuffer& out, std::int32_t v) {
  AppendNameOrUnknown(out, kMeasurementCameraModeNames, v);
}
void AppendClockTransition(TextBuffer& out, std::int32_t v) { AppendNameOrUnknown(out, kClockTransitionNames, v); }
void AppendTriggerMode(TextBuffer& out, std::int32_t v) { AppendNameOrUnknown(out, kTriggerModeNames, v); }
void AppendTriggerStartSignal(TextBuffer& out, std::int32_t v) {
  AppendNameOrUnknown(out, kTriggerStartSignalNames, v);
}

// ---- Layouts ------------------------------------------------------------------
// Commands carry their parameters from offset 12, answers their values from
// offset 16 (behind the status).

// 80 SetStatisticMode command; 81 GetStatisticMode answer.
constexpr Row kStatisticModeCommand[] = {
    Field("StationaryMeasurements", Enum(12, AppendStatisticMode), "%s"),
    Field("ContinuousMeasurements", Enum(16, AppendStatisticMode), "%s"),
};
constexpr Row kStatisticModeAnswer[] = {
    Field("StationaryMeasurements", Enum(16, AppendStatisticMode), "%s"),
    Field("ContinuousMeasurements", Enum(20, AppendStatisticMode), "%s"),
};
static_assert(RowsEnd(kStatisticModeAnswer) == 24);

// 83 SetCameraParams command; 84 GetCameraParams answer.
constexpr Row kCameraParamsCommand[] = {
    Field("Contrast", I32(12), "%ld"),
    Field("Brightness", I32(16), "%ld"),
    Field("Saturation", I32(20), "%ld"),
};
constexpr Row kCameraParamsAnswer[] = {
    Field("Contrast", I32(16), "%ld"),
    Field("Brightness", I32(20), "%ld"),
    Field("Saturation", I32(24), "%ld"),
};
static_assert(RowsEnd(kCameraParamsAnswer) == 28);

// 87 CheckBirdBath answer: where the beam was and how far off the bird bath it is.
constexpr Row kCheckBirdBathAnswer[] = {
    Field("InitialHzAngle", F64(16), "%f"),
    Field("InitialVtAngle", F64(24), "%f"),
    Field("InitialDistance", F64(32), "%f"),
    Field("HzAngleDiff", F64(40), "%f"),
    Field("VtAngleDiff", F64(48), "%f"),
    Field("DistanceDiff", F64(56), "%f"),
};
static_assert(RowsEnd(kCheckBirdBathAnswer) == 64);

// 92 SetLaserOnTimer command; 93 GetLaserOnTimer answer.
constexpr Row kLaserOnTimerCommand[] = {
    Field("LaserOnTimeOffsetHour", I32(12), "%ld"),
    Field("LaserOnTimeOffsetMinute", I32(16), "%ld"),
};
constexpr Row kLaserOnTimerAnswer[] = {
    Field("LaserOnTimeOffsetHour", I32(16), "%ld"),
    Field("LaserOnTimeOffsetMinute", I32(20), "%ld"),
};
static_assert(RowsEnd(kLaserOnTimerAnswer) == 24);

// 94 ConvertDisplayCoordinates: the conversion type is a plain number.
constexpr Row kConvertDisplayCoordinatesCommand[] = {
    Field("ConversionType", I32(12), "%d"),
    Field("Val1", F64(16), "%f"),
    Field("Val2", F64(24), "%f"),
    Field("Val3", F64(32), "%f"),
};
constexpr Row kConvertDisplayCoordinatesAnswer[] = {
    Field("Val1", F64(16), "%f"),
    Field("Val2", F64(24), "%f"),
    Field("Val3", F64(32), "%f"),
};
static_assert(RowsEnd(kConvertDisplayCoordinatesAnswer) == 40);

// 95 GoBirdBath2 command: the direction of the move, shown at every level.
constexpr Row kGoBirdBath2Command[] = {
    Field("ClockWise", Enum(12, AppendBoolean), "%s").With(Gate::Always),
};

// 96 SetTriggerSource command; 97 GetTriggerSource answer.
constexpr Row kTriggerSourceCommand[] = {
    Field("Trigger Source", Enum(12, AppendTriggerSource), "%s"),
};
constexpr Row kTriggerSourceAnswer[] = {
    Field("Trigger Source", Enum(16, AppendTriggerSource), "%s"),
};
static_assert(RowsEnd(kTriggerSourceAnswer) == 20);

// 98 GetFace answer: the face as a plain number, shown at every level.
constexpr Row kGetFaceAnswer[] = {
    Field("Face", I32(16), "%d").With(Gate::Always),
};
static_assert(RowsEnd(kGetFaceAnswer) == 20);

// 101 SetMeasurementCameraMode command; 102 GetMeasurementCameraMode answer.
constexpr Row kMeasurementCameraModeCommand[] = {
    Field("MeasurementCameraMode", Enum(12, AppendMeasurementCameraMode), "%s"),
};
constexpr Row kMeasurementCameraModeAnswer[] = {
    Field("MeasurementCameraMode", Enum(16, AppendMeasurementCameraMode), "%s"),
};
static_assert(RowsEnd(kMeasurementCameraModeAnswer) == 20);

// 115 SetExternTriggerParams command; 116 GetExternTriggerParams answer.
constexpr Row kExternTriggerCommand[] = {
    Field("KV_ClockTransition", Enum(12, AppendClockTransition), "%s"),
    Field("KV_TriggerMode", Enum(16, AppendTriggerMode), "%s"),
    Field("KV_TriggerStartSignal", Enum(20, AppendTriggerStartSignal), "%s"),
    Field("lMinimalTimeDelay", I32(24), "%ld"),
};
static_assert(RowsEnd(kExternTriggerCommand) == 28);
constexpr Row kExternTriggerAnswer[] = {
    Field("KV_ClockTransition", Enum(16, AppendClockTransition), "%s"),
    Field("KV_TriggerMode", Enum(20, AppendTriggerMode), "%s"),
    Field("KV_TriggerStartSignal", Enum(24, AppendTriggerStartSignal), "%s"),
    Field("lMinimalTimeDelay", I32(28), "%ld"),
};
static_assert(RowsEnd(kExternTriggerAnswer) == 32);

constexpr CommandRule kRules[] = {
    {.id = 80, .name = "SetStatisticMode", .command = {.rows = kStatisticModeCommand}},
    // The answer carries no Status line, only the two modes.
    {.id = 81, .name = "GetStatisticMode", .answer = {.rows = kStatisticModeAnswer, .status = StatusLine::None}},
    // One plain line in both directions, in the colour set last.
    {.id = 82, .name = "GetStillImage", .form = CommandForm::PlainLine},
    {.id = 83, .name = "SetCameraParams", .command = {.rows = kCameraParamsCommand}},
    {.id = 84, .name = "GetCameraParams", .answer = {.rows = kCameraParamsAnswer}},
    {.id = 87,
     .name = "CheckBirdBath",
     .command = {.blank_line = true},
     .answer = {.rows = kCheckBirdBathAnswer, .blank_line = true}},
    {.id = 92,
     .name = "SetLaserOnTimer",
     .command = {.rows = kLaserOnTimerCommand, .blank_line = true},
     .answer = {.blank_line = true}},
    {.id = 93,
     .name = "GetLaserOnTimer",
     .command = {.blank_line = true},
     .answer = {.rows = kLaserOnTimerAnswer, .blank_line = true}},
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
     .answer = {.rows = kTriggerSourceAnswer, .blank_line = true}},
    {.id = 98, .name = "GetFace", .answer = {.rows = kGetFaceAnswer}},
    {.id = 101,
     .name = "SetMeasurementCameraMode",
     .command = {.rows = kMeasurementCameraModeCommand, .blank_line = true},
     .answer = {.blank_line = true}},
    {.id = 102,
     .name = "GetMeasurementCameraMode",
     .command = {.blank_line = true},
     .answer = {.rows = kMeasurementCameraModeAnswer, .blank_line = true}},
    {.id = 115,
     .name = "SetExternTriggerParams",
     .command = {.rows = kExternTriggerCommand, .blank_line = true},
     .answer = {.blank_line = true}},
    {.id = 116,
     .name = "GetExternTriggerParams",
     .command = {.blank_line = true},
     .answer = {.rows = kExternTriggerAnswer, .blank_line = true}},
};

}  // namespace

std::span<const CommandRule> CameraTriggerCommands() { return kRules; }

}  // namespace kesto
