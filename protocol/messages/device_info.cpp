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

constexpr Vocabulary kTrackerprocessorType = Table("TrackerprocessorType", kTrackerprocessorTypeNames);
constexpr Vocabulary kMicroProcessorType = Table("MicroProcessorType", kMicroProcessorTypeNames);
constexpr Vocabulary kConnectionType = Table("ConnectionType", kConnectionTypeNames);
constexpr Vocabulary kProbeButtonType = Table("ProbeButtonType", kProbeButtonTypeNames);

// ---- Answer and parameter layouts --------------------------------------------

// 88: the photo sensors, the servo control point and the laser of the tracker.
constexpr Row kTrackerDiagnostics[] = {
    Field("TrkPhotoSensorXVal", F64(0), "%f"),
    Field("TrkPhotoSensorYVal", F64(8), "%f"),
    Field("TrkPhotoSensorIVal", F64(16), "%f"),
    Field("RefPhotoSensorXVal", F64(24), "%f"),
    Field("RefPhotoSensorYVal", F64(32), "%f"),
    Field("RefPhotoSensorIVal", F64(40), "%f"),
    Field("ADConverterRange", F64(48), "%f"),
    Field("ServoControlPointX", F64(56), "%f"),
    Field("ServoControlPointY", F64(64), "%f"),
    Field("LaserLightRatio", F64(72), "%f"),
    Field("LaserControlMode", I32(80), "%ld"),
    Field("SensorInsideTemperature", F64(84), "%f"),
    Field("LCPRunTime", I32(92), "%ld"),
    Field("LaserTubeRunTime", I32(96), "%ld"),
};
static_assert(RowsEnd(kTrackerDiagnostics, 16) == 116);

// 89 and 91: the distance meter and the inclination sensor answer alike.
constexpr Row kFirmwareAndSerial[] = {
    Field("FirmwareMajVersionNumber", I32(0), "%ld"),
    Field("FirmwareMinVersionNumber", I32(4), "%ld"),
    Field("SerialNumber", I32(8), "%ld"),
};
static_assert(RowsEnd(kFirmwareAndSerial, 16) == 28);

// 90: the tracker processor.
constexpr Row kTPInfo[] = {
    Field("TPBootMajVersionNumber", I32(0), "%ld"),
    Field("TPBootMinVersionNumber", I32(4), "%ld"),
    Field("TPFirmwareMajVersionNum", I32(8), "%ld"),
    Field("TPFirmwareMinVersionNum", I32(12), "%ld"),
    Field("LCPFirmwareMajVersionNum", I32(16), "%ld"),
    Field("LCPFirmwareMinVersionNum", I32(20), "%ld"),
    Field("TrackerprocessorType", Enum(24, kTrackerprocessorType), "%s"),
    Field("MicroProcessorType", Enum(28, kMicroProcessorType), "%s"),
    Field("MicroProcessorClockSpeed", I32(32), "%ld"),
    Field("LaserTrackerSensorType", Enum(36, kTrackerType), "%s"),
};
static_assert(RowsEnd(kTPInfo, 16) == 56);

// 117 command: a point with its standard deviations and covariances.
constexpr Row kErrorEllipsoidPoint[] = {
    Field("Coord1", F64(0), "%f"),
    Field("Coord2", F64(8), "%f"),
    Field("Coord3", F64(16), "%f"),
    Field("StdDev1", F64(24), "%f"),
    Field("StdDev2", F64(32), "%f"),
    Field("StdDev3", F64(40), "%f"),
    Field("Covar12", F64(48), "%f"),
    Field("Covar13", F64(56), "%f"),
    Field("Covar23", F64(64), "%f"),
};
static_assert(RowsEnd(kErrorEllipsoidPoint, 12) == 84);

// 117 answer: the ellipsoid's axes and orientation.
constexpr Row kErrorEllipsoid[] = {
    Field("StdDevX", F64(0), "%f"),
    Field("StdDevY", F64(8), "%f"),
    Field("StdDevZ", F64(16), "%f"),
    Field("RotationAngleX", F64(24), "%f"),
    Field("RotationAngleY", F64(32), "%f"),
    Field("RotationAngleZ", F64(40), "%f"),
};
static_assert(RowsEnd(kErrorEllipsoid, 16) == 64);

// 118: the measurement camera.
constexpr Row kMeasurementCameraInfo[] = {
    Field("FirmwareMajVersionNumber", I32(0), "%ld"),
    Field("FirmwareMinVersionNumber", I32(4), "%ld"),
    Field("SerialNumber", I32(8), "%ld"),
    Field("CameraType", Enum(12, kCameraType), "%s"),
    Field("Name", Text(16, 32), "%s"),
    Field("CompensationIdNumber", I32(80), "%ld"),
    Field("ZoomSerialNumber", I32(84), "%ld"),
    Field("ZoomAdjustmentIdNumber", I32(88), "%ld"),
    Field("Zoom2DCompIdNumber", I32(92), "%ld"),
    Field("ZoomProjCenterCompIdNum", I32(96), "%ld"),
    Field("MaxDistance", F64(100), "%f"),
    Field("MinDistance", F64(108), "%f"),
    Field("NrOfPixelsX", I32(116), "%ld"),
    Field("NrOfPixelsY", I32(120), "%ld"),
    Field("PixelSizeX", F64(124), "%f"),
    Field("PixelSizeY", F64(132), "%f"),
    Field("MaxDataRate", I32(140), "%ld"),
};
static_assert(RowsEnd(kMeasurementCameraInfo, 16) == 160);

// 119: the measurement probe. Each enumerated value is converted on its own:
// an unknown button type shows on its own line and leaves the connection type
// line as it is.
constexpr Row kMeasurementProbeInfo[] = {
    Field("FirmwareMajVersionNumber", I32(0), "%ld"),
    Field("FirmwareMinVersionNumber", I32(4), "%ld"),
    Field("SerialNumber", I32(8), "%ld"),
    Field("ProbeType", Enum(12, kProbeType), "%s"),
    Field("CompensationIdNumber", I32(16), "%ld"),
    Field("ActiveField", I32(20), "%ld"),
    Field("ConnectionType", Enum(24, kConnectionType), "%s"),
    Field("NumberOfTipAdapters", I32(28), "%ld"),
    Field("ProbeButtonType", Enum(32, kProbeButtonType), "%s"),
    Field("NumberOfFields", I32(36), "%ld"),
    Field("HasWideAngleReceiver", Enum(40, kBoolean), "%s"),
    Field("NumberOfTipDataSets", I32(44), "%ld"),
    Field("NumberOfMelodies", I32(48), "%ld"),
    Field("NumberOfLoudnesSteps", I32(52), "%ld"),
};
static_assert(RowsEnd(kMeasurementProbeInfo, 16) == 72);

// 120 command, 121 answer: a long system parameter and its value.
constexpr Row kLongSystemParam[] = {
    Field("SystemParameter", Enum(0, kSystemParameter), "%s"),
    Field("Value", I32(4), "%d"),
};

// 122: the measurement status word at offset 20 (payload offset 4); bytes 16
// to 19 carry nothing shown. The word prints as its number, then one line per
// flag in bit order: exactly one of the two texts of every flag. Bits above
// bit 16 show only in the number.
constexpr FlagBit kMeasurementStatusBits[] = {
    {"TrackerFound", 0, 1, "Tracker found\n", ">NO Tracker found\n"},
    {"TrackerCompensationFound", 1, 1, "Tracker Compensation found\n", ">NO Tracker Compensation found\n"},
    {"AdmFound", 2, 1, "ADM found\n", ">NO ADM found\n"},
    {"AdmCompensationFound", 3, 1, "ADM Compensation found\n", ">NO ADM Compensation found\n"},
    {"CameraFound", 4, 1, "Camera found\n", ">NO Camera found\n"},
    {"InternalCameraParametersOk", 5, 1, "Internal Camera Parameters OK\n", ">Internal Camera Parameters NOT OK\n"},
    {"CameraCompensationFound", 6, 1, "Camera Compensation found\n", ">NO Camera Compensation found\n"},
    {"ProbeFound", 7, 1, "Probe found\n", ">NO Probe found\n"},
    {"ProbeCompensationFound", 8, 1, "Probe Compensation found\n", ">NO Probe Compensation found\n"},
    {"TipFound", 9, 1, "Tip found\n", ">NO Tip found\n"},
    {"TipCompensationFound", 10, 1, "Tip Compensation found\n", ">NO Tip Compensation found\n"},
    {"ReflectorFound", 11, 1, "Reflector found\n", ">NO Reflector found\n"},
    {"Face1", 12, 1, "Face 1\n", "Face 2\n"},
    {"ShankParamsFound", 13, 1, "ShankParamsFound found\n", "NO ShankParamsFound found\n"},
    {"SensorBatteryMounted", 14, 1, "SensorBatteryMounted\n", "NO SensorBatteryMounted\n"},
    {"ClinoInWorkingRange", 15, 1, "ClinoInWorkingRange\n", "NOT in ClinoInWorkingRange\n"},
    {"Initialized", 16, 1, "Initialized\n", "NOT Initialized\n"},
};
constexpr Vocabulary kMeasurementStatusFlags = FlagWord("MeasurementStatus", kMeasurementStatusBits);

// The flag lines follow the number line, under the same DetailLevel 2 gate.
// The answer's first four value bytes are reserved.
constexpr Row kMeasurementStatusInfo[] = {
    Hidden(Reserved(0, 4)),
    Field("MeasurementStatusInfo", Enum(4, kMeasurementStatusFlags), "%ld"),
    Line("%s", {Enum(4, kMeasurementStatusFlags, "MeasurementStatusInfo").Echo()}),
};
static_assert(RowsEnd(kMeasurementStatusInfo, 16) == 24);

// 124: the position of the prism the tracker follows.
constexpr Row kCurrentPrismPosition[] = {
    Field("Val1", F64(0), "%f"),
    Field("Val2", F64(8), "%f"),
    Field("Val3", F64(16), "%f"),
};
static_assert(RowsEnd(kCurrentPrismPosition, 16) == 40);

// 125 command, 126 answer: a double system parameter and its value.
constexpr Row kDoubleSystemParameter[] = {
    Field("SystemParameter", Enum(0, kSystemParameter), "%s"),
    Field("Value", F64(4), "%f"),
};

// 127
constexpr Row kObjectTemperature[] = {
    Field("Temperature", F64(0), "%f"),
};
static_assert(RowsEnd(kObjectTemperature, 16) == 24);

// 128
constexpr Row kTriggerBoardInfo[] = {
    Field("TriggerCardType", Enum(0, kTriggerCardType), "%s"),
    Field("FPGAVersion", I32(4), "%ld"),
    Field("MaxTriggerFrequency", I32(8), "%ld"),
    Field("ErrorCode", I32(12), "%ld"),
};
static_assert(RowsEnd(kTriggerBoardInfo, 16) == 32);

// 129: the overview camera; its type says how the camera is built in, so it
// is named through the camera integration table.
constexpr Row kOverviewCameraInfo[] = {
    Field("CameraType", Enum(0, kCameraIntegration), "%s"),
    Field("CameraName", Text(4, 32), "%s"),
    Field("IsColorCamera", Enum(68, kBoolean), "%s"),
    Field("FocalLength", F64(72), "%f"),
    Field("HorizontalChipSize", F64(80), "%f"),
    Field("VerticalChipSize", F64(88), "%f"),
    Field("MirrorImageHz", Enum(96, kBoolean), "%s"),
    Field("MirrorImageVt", Enum(100, kBoolean), "%s"),
};
static_assert(RowsEnd(kOverviewCameraInfo, 16) == 120);

// 130 command
constexpr Row kClearCommandQueue[] = {
    Field("ClearQueueType", Enum(0, kClearQueueType), "%s"),
};

// 131: the distance meter, second form. The name comes first and the serial
// number after the firmware numbers, not in the order of the offsets.
constexpr Row kADMInfo2[] = {
    Field("ADMName", Text(4, 32), "%s"),
    Field("AdmType", Enum(0, kAdmType), "%s"),
    Field("FirmwareMajorVersionNum", I32(72), "%ld"),
    Field("FirmwareMinorVersionNum", I32(76), "%ld"),
    Field("SerialNumber", I32(68), "%ld"),
    Field("MaxDistance", F64(80), "%f"),
    Field("MinDistance", F64(88), "%f"),
    Field("MaxDataRate", I32(96), "%ld"),
    Field("AccuracyADMDistance", F64(100), "%f"),
};
static_assert(RowsEnd(kADMInfo2, 16) == 124);

// 132: the tracker.
constexpr Row kTrackerInfo[] = {
    Field("TrackerType", Enum(0, kTrackerType), "%s"),
    Field("TrackerName", Text(4, 32), "%s"),
    Field("SerialNumber", I32(68), "%ld"),
    Field("CompensationIdNumber", I32(72), "%ld"),
    Field("HasADM", Enum(76, kBoolean), "%s"),
    Field("HasOverviewCamera", Enum(80, kBoolean), "%s"),
    Field("HasClino", Enum(84, kBoolean), "%s"),
    Field("ClinoMountOffset", F64(88), "%f"),
    Field("MaxDistance", F64(96), "%f"),
    Field("MinDistance", F64(104), "%f"),
    Field("MaxDataRate", I32(112), "%ld"),
    Field("NumberofFaces", I32(116), "%ld"),
    Field("HzAngleRange", F64(120), "%f"),
    Field("VtAngleRange", F64(128), "%f"),
    Field("AccuracyModel", Enum(136, kAccuracyModel), "%s"),
    Field("MajLCPFirmwareVersion", I32(140), "%ld"),
    Field("MinLCPFirmwareVersion", I32(144), "%ld"),
};
static_assert(RowsEnd(kTrackerInfo, 16) == 164);

// 133: the inclination sensor, second form: serial number, name and type
// first.
constexpr Row kClinoInfo2[] = {
    Field("SerialNumber", I32(68), "%ld"),
    Field("ClinoName", Text(4, 32), "%s"),
    Field("ClinoType", Enum(0, kClinoType), "%s"),
    Field("FirmwareMajorVersionNum", I32(72), "%ld"),
    Field("FirmwareMinorVersionNum", I32(76), "%ld"),
    Field("MeasurementRange", F64(80), "%f"),
    Field("MeasurementAccuracyOffset", F64(88), "%f"),
    Field("MeasurementAccuracyFactor", F64(96), "%f"),
};
static_assert(RowsEnd(kClinoInfo2, 16) == 120);

// 138: the automatic target recognition.
constexpr Row kATRInfo[] = {
    Field("AtrType", Enum(0, kAtrType), "%s"),
    Field("Name", Text(4, 32), "%s"),
    Field("FirmwareMajVersionNumber", I32(68), "%ld"),
    Field("FirmwareMinVersionNumber", I32(72), "%ld"),
    Field("BuildFirmwareVersion", I32(76), "%ld"),
    Field("HardwareVersion", I32(80), "%ld"),
    Field("Errorcode", I32(84), "%ld"),
    Field("FPGAVersion", I32(88), "%ld"),
    Field("MaxDistance", F64(92), "%f"),
    Field("MinDistance", F64(100), "%f"),
    Field("FieldOfView", F64(108), "%f"),
    Field("MaxTrackingSpeed", F64(116), "%f"),
};
static_assert(RowsEnd(kATRInfo, 16) == 140);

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
     .command = {.rows = kLongSystemParam, .gate = Gate::Always},
     .answer = {.header = "[A] SetLongSystemParamAnswer\n"}},
    // The command's parameter is not shown; the answer names the parameter
    // together with its value.
    {.id = 121,
     .name = "GetLongSystemParam",
     .answer = {.rows = kLongSystemParam, .gate = Gate::Always, .header = "[A] GetLongSystemParamAnswer\n"}},
    {.id = 122,
     .name = "GetMeasurementStatusInfo",
     .answer = {.rows = kMeasurementStatusInfo}},
    {.id = 124,
     .name = "GetCurrentPrismPosition",
     .command = kBlankCommand,
     .answer = {.rows = kCurrentPrismPosition, .blank_line = true}},
    {.id = 125,
     .name = "SetDoubleSystemParameter",
     .command = {.rows = kDoubleSystemParameter, .gate = Gate::Always}},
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
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> DeviceInfoCommands() { return kRules; }

}  // namespace kesto
