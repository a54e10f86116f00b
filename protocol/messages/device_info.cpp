// Device information and system parameters: the information queries about the
// tracker and its parts (diagnostics, distance meter, tracker processor,
// inclination sensor, target recognition, cameras, probe, trigger board), the
// error ellipsoid, the measurement status bits, the current prism position,
// the object temperature, the long and double system parameters and the
// clearing of the command queue.
//
// The queries are sent without parameters; their answers carry the values
// from offset 16 and print them at DetailLevel 2 only. The system-parameter
// messages, the object temperature and the queue clearing print their lines at
// every level. Several information queries end with one extra blank line in
// both directions.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// ---- Value tables of these messages only -------------------------------------

// The controller generation of the tracker processor.
constexpr Name kTrackerprocessorTypeNames[] = {
    {0, "Undefined"},
    {1, "CtrlGen1"},
    {2, "CtrlGen2"},
    {3, "CtrlGen3"},
    {4, "CtrlGen4"},
    {6, "CtrlGen5"},
    {20, "CtrlGen6"},
};

constexpr Name kMicroProcessorTypeNames[] = {
    {0, "Undefined"},
    {1, "i486"},
    {2, "i686"},
    {20, "PXA250"},
};

// How the measurement probe talks to the tracker.
constexpr Name kConnectionTypeNames[] = {
    {0, "None"},
    {1, "CableController"},
    {2, "CableSensor"},
    {3, "IRLaser"},
    {4, "IRWideAngle"},
};

constexpr Name kProbeButtonTypeNames[] = {
    {0, "None"},
    {1, "Measurement"},
    {2, "4Button"},
};

void AppendTrackerprocessorType(TextBuffer& out, std::int32_t v) {
  AppendName(out, kTrackerprocessorTypeNames, v, "Unknown ");
}
void AppendMicroProcessorType(TextBuffer& out, std::int32_t v) {
  AppendName(out, kMicroProcessorTypeNames, v, "Unknown ");
}
void AppendConnectionType(TextBuffer& out, std::int32_t v) { AppendName(out, kConnectionTypeNames, v, "Unknown "); }
void AppendProbeButtonType(TextBuffer& out, std::int32_t v) { AppendName(out, kProbeButtonTypeNames, v, "Unknown "); }

// ---- Answer and parameter layouts --------------------------------------------

// 88: the photo sensors, the servo control point and the laser of the tracker.
constexpr Row kTrackerDiagnostics[] = {
    Field("TrkPhotoSensorXVal", F64(16), "%f"),
    Field("TrkPhotoSensorYVal", F64(24), "%f"),
    Field("TrkPhotoSensorIVal", F64(32), "%f"),
    Field("RefPhotoSensorXVal", F64(40), "%f"),
    Field("RefPhotoSensorYVal", F64(48), "%f"),
    Field("RefPhotoSensorIVal", F64(56), "%f"),
    Field("ADConverterRange", F64(64), "%f"),
    Field("ServoControlPointX", F64(72), "%f"),
    Field("ServoControlPointY", F64(80), "%f"),
    Field("LaserLightRatio", F64(88), "%f"),
    Field("LaserControlMode", I32(96), "%ld"),
    Field("SensorInsideTemperature", F64(100), "%f"),
    Field("LCPRunTime", I32(108), "%ld"),
    Field("LaserTubeRunTime", I32(112), "%ld"),
};
static_assert(RowsEnd(kTrackerDiagnostics) == 116);

// 89 and 91: the distance meter and the inclination sensor answer alike.
constexpr Row kFirmwareAndSerial[] = {
    Field("FirmwareMajVersionNumber", I32(16), "%ld"),
    Field("FirmwareMinVersionNumber", I32(20), "%ld"),
    Field("SerialNumber", I32(24), "%ld"),
};
static_assert(RowsEnd(kFirmwareAndSerial) == 28);

// 90: the tracker processor.
constexpr Row kTPInfo[] = {
    Field("TPBootMajVersionNumber", I32(16), "%ld"),
    Field("TPBootMinVersionNumber", I32(20), "%ld"),
    Field("TPFirmwareMajVersionNum", I32(24), "%ld"),
    Field("TPFirmwareMinVersionNum", I32(28), "%ld"),
    Field("LCPFirmwareMajVersionNum", I32(32), "%ld"),
    Field("LCPFirmwareMinVersionNum", I32(36), "%ld"),
    Field("TrackerprocessorType", Enum(40, AppendTrackerprocessorType), "%s"),
    Field("MicroProcessorType", Enum(44, AppendMicroProcessorType), "%s"),
    Field("MicroProcessorClockSpeed", I32(48), "%ld"),
    Field("LaserTrackerSensorType", Enum(52, AppendTrackerType), "%s"),
};
static_assert(RowsEnd(kTPInfo) == 56);

// 117 command: a point with its standard deviations and covariances.
constexpr Row kErrorEllipsoidPoint[] = {
    Field("Coord1", F64(12), "%f"),
    Field("Coord2", F64(20), "%f"),
    Field("Coord3", F64(28), "%f"),
    Field("StdDev1", F64(36), "%f"),
    Field("StdDev2", F64(44), "%f"),
    Field("StdDev3", F64(52), "%f"),
    Field("Covar12", F64(60), "%f"),
    Field("Covar13", F64(68), "%f"),
    Field("Covar23", F64(76), "%f"),
};
static_assert(RowsEnd(kErrorEllipsoidPoint) == 84);

// 117 answer: the ellipsoid's axes and orientation.
constexpr Row kErrorEllipsoid[] = {
    Field("StdDevX", F64(16), "%f"),
    Field("StdDevY", F64(24), "%f"),
    Field("StdDevZ", F64(32), "%f"),
    Field("RotationAngleX", F64(40), "%f"),
    Field("RotationAngleY", F64(48), "%f"),
    Field("RotationAngleZ", F64(56), "%f"),
};
static_assert(RowsEnd(kErrorEllipsoid) == 64);

// 118: the measurement camera.
constexpr Row kMeasurementCameraInfo[] = {
    Field("FirmwareMajVersionNumber", I32(16), "%ld"),
    Field("FirmwareMinVersionNumber", I32(20), "%ld"),
    Field("SerialNumber", I32(24), "%ld"),
    Field("CameraType", Enum(28, AppendCameraType), "%s"),
    Field("Name", Text(32, 32), "%s"),
    Field("CompensationIdNumber", I32(96), "%ld"),
    Field("ZoomSerialNumber", I32(100), "%ld"),
    Field("ZoomAdjustmentIdNumber", I32(104), "%ld"),
    Field("Zoom2DCompIdNumber", I32(108), "%ld"),
    Field("ZoomProjCenterCompIdNum", I32(112), "%ld"),
    Field("MaxDistance", F64(116), "%f"),
    Field("MinDistance", F64(124), "%f"),
    Field("NrOfPixelsX", I32(132), "%ld"),
    Field("NrOfPixelsY", I32(136), "%ld"),
    Field("PixelSizeX", F64(140), "%f"),
    Field("PixelSizeY", F64(148), "%f"),
    Field("MaxDataRate", I32(156), "%ld"),
};
static_assert(RowsEnd(kMeasurementCameraInfo) == 160);

// 119: the measurement probe. Each enumerated value is converted on its own:
// an unknown button type shows on its own line and leaves the connection type
// line as it is.
constexpr Row kMeasurementProbeInfo[] = {
    Field("FirmwareMajVersionNumber", I32(16), "%ld"),
    Field("FirmwareMinVersionNumber", I32(20), "%ld"),
    Field("SerialNumber", I32(24), "%ld"),
    Field("ProbeType", Enum(28, AppendProbeType), "%s"),
    Field("CompensationIdNumber", I32(32), "%ld"),
    Field("ActiveField", I32(36), "%ld"),
    Field("ConnectionType", Enum(40, AppendConnectionType), "%s"),
    Field("NumberOfTipAdapters", I32(44), "%ld"),
    Field("ProbeButtonType", Enum(48, AppendProbeButtonType), "%s"),
    Field("NumberOfFields", I32(52), "%ld"),
    Field("HasWideAngleReceiver", Enum(56, AppendBoolean), "%s"),
    Field("NumberOfTipDataSets", I32(60), "%ld"),
    Field("NumberOfMelodies", I32(64), "%ld"),
    Field("NumberOfLoudnesSteps", I32(68), "%ld"),
};
static_assert(RowsEnd(kMeasurementProbeInfo) == 72);

// 120 command, 121 answer: a long system parameter and its value.
constexpr Row kSetLongSystemParam[] = {
    Field("SystemParameter", Enum(12, AppendSystemParameter), "%s"),
    Field("Value", I32(16), "%d"),
};
constexpr Row kLongSystemParam[] = {
    Field("SystemParameter", Enum(16, AppendSystemParameter), "%s"),
    Field("Value", I32(20), "%d"),
};
static_assert(RowsEnd(kLongSystemParam) == 24);

// 122: the flag word at offset 20; bytes 16 to 19 carry nothing shown.
constexpr Row kMeasurementStatusInfo[] = {
    Field("MeasurementStatusInfo", I32(20), "%ld"),
};
static_assert(RowsEnd(kMeasurementStatusInfo) == 24);

// One line per flag of the measurement status word, in bit order; exactly
// one of the two texts prints for every flag. Bits above 0x10000 show only in
// the number.
struct StatusFlag {
  std::uint32_t mask;
  std::string_view set;
  std::string_view clear;
};
constexpr StatusFlag kMeasurementStatusFlags[] = {
    {0x1, "Tracker found\n", ">NO Tracker found\n"},
    {0x2, "Tracker Compensation found\n", ">NO Tracker Compensation found\n"},
    {0x4, "ADM found\n", ">NO ADM found\n"},
    {0x8, "ADM Compensation found\n", ">NO ADM Compensation found\n"},
    {0x10, "Camera found\n", ">NO Camera found\n"},
    {0x20, "Internal Camera Parameters OK\n", ">Internal Camera Parameters NOT OK\n"},
    {0x40, "Camera Compensation found\n", ">NO Camera Compensation found\n"},
    {0x80, "Probe found\n", ">NO Probe found\n"},
    {0x100, "Probe Compensation found\n", ">NO Probe Compensation found\n"},
    {0x200, "Tip found\n", ">NO Tip found\n"},
    {0x400, "Tip Compensation found\n", ">NO Tip Compensation found\n"},
    {0x800, "Reflector found\n", ">NO Reflector found\n"},
    {0x1000, "Face 1\n", "Face 2\n"},
    {0x2000, "ShankParamsFound found\n", "NO ShankParamsFound found\n"},
    {0x4000, "SensorBatteryMounted\n", "NO SensorBatteryMounted\n"},
    {0x8000, "ClinoInWorkingRange\n", "NOT in ClinoInWorkingRange\n"},
    {0x10000, "Initialized\n", "NOT Initialized\n"},
};

// The flag lines follow the number line, under the same DetailLevel 2 gate.
void PrintMeasurementStatusFlags(const RuleInput& in) {
  if (in.context.detail_level != 2) return;
  const std::uint32_t word = in.reader.U32(20);
  TextBuffer& out = in.printer.text();
  for (const StatusFlag& flag : kMeasurementStatusFlags) Append(out, (word & flag.mask) != 0 ? flag.set : flag.clear);
}

// 124: the position of the prism the tracker follows.
constexpr Row kCurrentPrismPosition[] = {
    Field("Val1", F64(16), "%f"),
    Field("Val2", F64(24), "%f"),
    Field("Val3", F64(32), "%f"),
};
static_assert(RowsEnd(kCurrentPrismPosition) == 40);

// 125 command, 126 answer: a double system parameter and its value.
constexpr Row kSetDoubleSystemParameter[] = {
    Field("SystemParameter", Enum(12, AppendSystemParameter), "%s"),
    Field("Value", F64(16), "%f"),
};
constexpr Row kDoubleSystemParameter[] = {
    Field("SystemParameter", Enum(16, AppendSystemParameter), "%s"),
    Field("Value", F64(20), "%f"),
};
static_assert(RowsEnd(kDoubleSystemParameter) == 28);

// 127
constexpr Row kObjectTemperature[] = {
    Field("Temperature", F64(16), "%f"),
};
static_assert(RowsEnd(kObjectTemperature) == 24);

// 128
constexpr Row kTriggerBoardInfo[] = {
    Field("TriggerCardType", Enum(16, AppendTriggerCardType), "%s"),
    Field("FPGAVersion", I32(20), "%ld"),
    Field("MaxTriggerFrequency", I32(24), "%ld"),
    Field("ErrorCode", I32(28), "%ld"),
};
static_assert(RowsEnd(kTriggerBoardInfo) == 32);

// 129: the overview camera; its type says how the camera is built in, so it
// is named through the camera integration table.
constexpr Row kOverviewCameraInfo[] = {
    Field("CameraType", Enum(16, AppendCameraIntegration), "%s"),
    Field("CameraName", Text(20, 32), "%s"),
    Field("IsColorCamera", Enum(84, AppendBoolean), "%s"),
    Field("FocalLength", F64(88), "%f"),
    Field("HorizontalChipSize", F64(96), "%f"),
    Field("VerticalChipSize", F64(104), "%f"),
    Field("MirrorImageHz", Enum(112, AppendBoolean), "%s"),
    Field("MirrorImageVt", Enum(116, AppendBoolean), "%s"),
};
static_assert(RowsEnd(kOverviewCameraInfo) == 120);

// 130 command
constexpr Row kClearCommandQueue[] = {
    Field("ClearQueueType", Enum(12, AppendClearQueueType), "%s"),
};

// 131: the distance meter, second form. The name comes first and the serial
// number after the firmware numbers, not in the order of the offsets.
constexpr Row kADMInfo2[] = {
    Field("ADMName", Text(20, 32), "%s"),
    Field("AdmType", Enum(16, AppendAdmType), "%s"),
    Field("FirmwareMajorVersionNum", I32(88), "%ld"),
    Field("FirmwareMinorVersionNum", I32(92), "%ld"),
    Field("SerialNumber", I32(84), "%ld"),
    Field("MaxDistance", F64(96), "%f"),
    Field("MinDistance", F64(104), "%f"),
    Field("MaxDataRate", I32(112), "%ld"),
    Field("AccuracyADMDistance", F64(116), "%f"),
};
static_assert(RowsEnd(kADMInfo2) == 124);

// 132: the tracker.
constexpr Row kTrackerInfo[] = {
    Field("TrackerType", Enum(16, AppendTrackerType), "%s"),
    Field("TrackerName", Text(20, 32), "%s"),
    Field("SerialNumber", I32(84), "%ld"),
    Field("CompensationIdNumber", I32(88), "%ld"),
    Field("HasADM", Enum(92, AppendBoolean), "%s"),
    Field("HasOverviewCamera", Enum(96, AppendBoolean), "%s"),
    Field("HasClino", Enum(100, AppendBoolean), "%s"),
    Field("ClinoMountOffset", F64(104), "%f"),
    Field("MaxDistance", F64(112), "%f"),
    Field("MinDistance", F64(120), "%f"),
    Field("MaxDataRate", I32(128), "%ld"),
    Field("NumberofFaces", I32(132), "%ld"),
    Field("HzAngleRange", F64(136), "%f"),
    Field("VtAngleRange", F64(144), "%f"),
    Field("AccuracyModel", Enum(152, AppendAccuracyModel), "%s"),
    Field("MajLCPFirmwareVersion", I32(156), "%ld"),
    Field("MinLCPFirmwareVersion", I32(160), "%ld"),
};
static_assert(RowsEnd(kTrackerInfo) == 164);

// 133: the inclination sensor, second form: serial number, name and type
// first.
constexpr Row kClinoInfo2[] = {
    Field("SerialNumber", I32(84), "%ld"),
    Field("ClinoName", Text(20, 32), "%s"),
    Field("ClinoType", Enum(16, AppendClinoType), "%s"),
    Field("FirmwareMajorVersionNum", I32(88), "%ld"),
    Field("FirmwareMinorVersionNum", I32(92), "%ld"),
    Field("MeasurementRange", F64(96), "%f"),
    Field("MeasurementAccuracyOffset", F64(104), "%f"),
    Field("MeasurementAccuracyFactor", F64(112), "%f"),
};
static_assert(RowsEnd(kClinoInfo2) == 120);

// 138: the automatic target recognition.
constexpr Row kATRInfo[] = {
    Field("AtrType", Enum(16, AppendAtrType), "%s"),
    Field("Name", Text(20, 32), "%s"),
    Field("FirmwareMajVersionNumber", I32(84), "%ld"),
    Field("FirmwareMinVersionNumber", I32(88), "%ld"),
    Field("BuildFirmwareVersion", I32(92), "%ld"),
    Field("HardwareVersion", I32(96), "%ld"),
    Field("Errorcode", I32(100), "%ld"),
    Field("FPGAVersion", I32(104), "%ld"),
    Field("MaxDistance", F64(108), "%f"),
    Field("MinDistance", F64(116), "%f"),
    Field("FieldOfView", F64(124), "%f"),
    Field("MaxTrackingSpeed", F64(132), "%f"),
};
static_assert(RowsEnd(kATRInfo) == 140);

// ---- The rules ----------------------------------------------------------------

// The information queries that close with one more line end, in either
// direction and at every detail level.
constexpr CommandSide kBlankCommand{.blank_line = true};

constexpr CommandRule kRules[] = {
    {.id = 88,
     .name = "GetTrackerDiagnostics",
     .command = kBlankCommand,
     .answer = {.rows = kTrackerDiagnostics, .blank_line = true}},
    {.id = 89,
     .name = "GetADMInfo",
     .command = kBlankCommand,
     .answer = {.rows = kFirmwareAndSerial, .blank_line = true}},
    {.id = 90, .name = "GetTPInfo", .command = kBlankCommand, .answer = {.rows = kTPInfo, .blank_line = true}},
    {.id = 91,
     .name = "GetClinoInfo",
     .command = kBlankCommand,
     .answer = {.rows = kFirmwareAndSerial, .blank_line = true}},
    // The answer's Status line belongs to its detail lines.
    {.id = 117,
     .name = "GetErrorEllipsoid",
     .command = {.rows = kErrorEllipsoidPoint},
     .answer = {.rows = kErrorEllipsoid, .status = StatusLine::High}},
    {.id = 118,
     .name = "GetMeasurementCameraInfo",
     .command = kBlankCommand,
     .answer = {.rows = kMeasurementCameraInfo, .blank_line = true}},
    {.id = 119,
     .name = "GetMeasurementProbeInfo",
     .command = kBlankCommand,
     .answer = {.rows = kMeasurementProbeInfo, .blank_line = true}},
    {.id = 120,
     .name = "SetLongSystemParam",
     .command = {.rows = kSetLongSystemParam, .gate = Gate::Always},
     .answer = {.header = "[A] SetLongSystemParamAnswer\n"}},
    // The command's parameter is not shown; the answer names the parameter
    // together with its value.
    {.id = 121,
     .name = "GetLongSystemParam",
     .answer = {.rows = kLongSystemParam, .gate = Gate::Always, .header = "[A] GetLongSystemParamAnswer\n"}},
    {.id = 122,
     .name = "GetMeasurementStatusInfo",
     .answer = {.rows = kMeasurementStatusInfo, .custom = PrintMeasurementStatusFlags}},
    {.id = 124,
     .name = "GetCurrentPrismPosition",
     .command = kBlankCommand,
     .answer = {.rows = kCurrentPrismPosition, .blank_line = true}},
    {.id = 125,
     .name = "SetDoubleSystemParameter",
     .command = {.rows = kSetDoubleSystemParameter, .gate = Gate::Always}},
    {.id = 126,
     .name = "GetDoubleSystemParameter",
     .answer = {.rows = kDoubleSystemParameter, .gate = Gate::Always}},
    {.id = 127, .name = "GetObjectTemperature", .answer = {.rows = kObjectTemperature, .gate = Gate::Always}},
    {.id = 128, .name = "GetTriggerBoardInfo", .answer = {.rows = kTriggerBoardInfo}},
    {.id = 129, .name = "GetOverviewCameraInfo", .answer = {.rows = kOverviewCameraInfo}},
    {.id = 130, .name = "ClearCommandQueue", .command = {.rows = kClearCommandQueue, .gate = Gate::Always}},
    {.id = 131, .name = "GetADMInfo2", .answer = {.rows = kADMInfo2}},
    {.id = 132, .name = "GetTrackerInfo", .answer = {.rows = kTrackerInfo}},
    {.id = 133, .name = "GetClinoInfo2", .answer = {.rows = kClinoInfo2}},
    {.id = 138, .name = "GetATRInfo", .command = kBlankCommand, .answer = {.rows = kATRInfo, .blank_line = true}},
};

}  // namespace

std::span<const CommandRule> DeviceInfoCommands() { return kRules; }

}  // namespace kesto
