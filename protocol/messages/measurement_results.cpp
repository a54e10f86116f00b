// Results that carry one measurement each: single, stationary-probe,
// inclination, reflector-position and probe-position results.
//
// Every result starts with the 12-byte result head (packet size, data type,
// status); its Status line comes from offset 8 and prints whatever
// ShowMeasurements is, the value lines only while it is on. The detail level
// plays no part here. The server does not send the measurement mode of a
// stationary result: offset 12 of the single and stationary-probe results is
// never read and a fixed MeasMode line stands in its place.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

constexpr Name kClinoStatusNames[] = {
    {0, "AllOK"},
    {1, "OutOfRangeOK"},
    {2, "OutOfRangeNOK"},
    {3, "NoClino"},
};

constexpr Vocabulary kClinoStatus = Table("ClinoStatus", kClinoStatusNames);

// 2: single measurement result.
constexpr Row kSingleMeasResult[] = {
    Fixed("MeasMode                  Stationary\n"),
    Hidden(Reserved(12, 4)),  // bytes 12 to 15 of the result are reserved
    Field("IsTryMode", Enum(16, kBoolean), "%s"),
    Field("Val1", F64(20), "%f"),
    Field("Val2", F64(28), "%f"),
    Field("Val3", F64(36), "%f"),
    Field("Std1", F64(44), "%.10f"),
    Field("Std2", F64(52), "%.10f"),
    Field("Std3", F64(60), "%.10f"),
    Field("StdTotal", F64(68), "%.10f"),
    Field("PointingError1", F64(76), "%.8f"),
    Field("PointingError2", F64(84), "%.8f"),
    Field("PointingError3", F64(92), "%.8f"),
    Field("AprioriStd1", F64(100), "%.8f"),
    Field("AprioriStd2", F64(108), "%.8f"),
    Field("AprioriStd3", F64(116), "%.8f"),
    Field("AprioriStdTotal", F64(124), "%.8f"),
    Field("Temperature", F64(132), "%f"),
    Field("Pressure", F64(140), "%f"),
    Field("Humidity", F64(148), "%f"),
};
static_assert(RowsEnd(kSingleMeasResult) == 156);

// 9: single measurement result, second form, with covariances; its standard
// deviations carry eight decimals, not ten.
constexpr Row kSingleMeasResult2[] = {
    Fixed("MeasMode                  Stationary\n"),
    Hidden(Reserved(12, 4)),  // bytes 12 to 15 of the result are reserved
    Field("IsTryMode", Enum(16, kBoolean), "%s"),
    Field("Val1", F64(20), "%f"),
    Field("Val2", F64(28), "%f"),
    Field("Val3", F64(36), "%f"),
    Field("Std1", F64(44), "%.8f"),
    Field("Std2", F64(52), "%.8f"),
    Field("Std3", F64(60), "%.8f"),
    Field("StdTotal", F64(68), "%.8f"),
    Field("Covar12", F64(76), "%.8f"),
    Field("Covar13", F64(84), "%.8f"),
    Field("Covar23", F64(92), "%.8f"),
    Field("PointingErrorH", F64(100), "%.8f"),
    Field("PointingErrorV", F64(108), "%.8f"),
    Field("PointingErrorD", F64(116), "%.8f"),
    Field("AprioriStd1", F64(124), "%.8f"),
    Field("AprioriStd2", F64(132), "%.8f"),
    Field("AprioriStd3", F64(140), "%.8f"),
    Field("AprioriStdTotal", F64(148), "%.8f"),
    Field("AprioriCovar12", F64(156), "%.8f"),
    Field("AprioriCovar13", F64(164), "%.8f"),
    Field("AprioriCovar23", F64(172), "%.8f"),
    Field("Temperature", F64(180), "%f"),
    Field("Pressure", F64(188), "%f"),
    Field("Humidity", F64(196), "%f"),
};
static_assert(RowsEnd(kSingleMeasResult2) == 204);

// 4: probe stationary result, a six-degree-of-freedom pose. Two labels fill
// the whole 26-character column and so run straight into their values.
constexpr Row kProbeStationaryResult[] = {
    Fixed("MeasMode                  Stationary 6D\n"),
    Hidden(Reserved(12, 4)),  // bytes 12 to 15 of the result are reserved
    Field("IsTryMode", Enum(16, kBoolean), "%s"),
    Field("TriggerStatus", Enum(20, kTriggerStatus), "%s"),
    Field("RotationStatus", Enum(24, kRotationStatus), "%s"),
    Field("InternalProbeId", I32(28), "%ld"),
    Field("FieldNumber", I32(32), "%ld"),
    Field("TipStatus", Enum(36, kTipStatus), "%s"),
    Field("InternalTipAdapterId", I32(40), "%ld"),
    Field("TipAdapterInterface", I32(44), "%ld"),
    Field("Position1", F64(48), "%f"),
    Field("Position2", F64(56), "%f"),
    Field("Position3", F64(64), "%f"),
    Field("StdDevPosition1", F64(72), "%f"),
    Field("StdDevPosition2", F64(80), "%f"),
    Field("StdDevPosition3", F64(88), "%f"),
    Field("StdDevPositionTotal", F64(96), "%f"),
    Field("CovarPosition12", F64(104), "%f"),
    Field("CovarPosition13", F64(112), "%f"),
    Field("CovarPosition23", F64(120), "%f"),
    Field("AprioriStdDevPosition1", F64(128), "%f"),
    Field("AprioriStdDevPosition2", F64(136), "%f"),
    Field("AprioriStdDevPosition3", F64(144), "%f"),
    Field("AprioriStdDevPositionTotal", F64(152), "%f"),
    Field("AprioriCovarPosition12", F64(160), "%f"),
    Field("AprioriCovarPosition13", F64(168), "%f"),
    Field("AprioriCovarPosition23", F64(176), "%f"),
    Field("Quaternion0", F64(184), "%f"),
    Field("Quaternion1", F64(192), "%f"),
    Field("Quaternion2", F64(200), "%f"),
    Field("Quaternion3", F64(208), "%f"),
    Field("RotationAngleX", F64(216), "%f"),
    Field("RotationAngleY", F64(224), "%f"),
    Field("RotationAngleZ", F64(232), "%f"),
    Field("StdDevRotationAngleX", F64(240), "%f"),
    Field("StdDevRotationAngleY", F64(248), "%f"),
    Field("StdDevRotationAngleZ", F64(256), "%f"),
    Field("StdDevRotationAngleTotal", F64(264), "%f"),
    Field("CovarRotationAngleXY", F64(272), "%f"),
    Field("CovarRotationAngleXZ", F64(280), "%f"),
    Field("CovarRotationAngleYZ", F64(288), "%f"),
    Field("AprioriStdDevRotAngleX", F64(296), "%f"),
    Field("AprioriStdDevRotAngleY", F64(304), "%f"),
    Field("AprioriStdDevRotAngleZ", F64(312), "%f"),
    Field("AprioriStdDevRotAngleTotal", F64(320), "%f"),
    Field("AprioriCovarRotAngleXY", F64(328), "%f"),
    Field("AprioriCovarRotAngleXZ", F64(336), "%f"),
    Field("AprioriCovarRotAngleYZ", F64(344), "%f"),
    Field("Temperature", F64(352), "%f"),
    Field("Pressure", F64(360), "%f"),
    Field("Humidity", F64(368), "%f"),
};
static_assert(RowsEnd(kProbeStationaryResult) == 376);

// 6: inclination sensor result.
constexpr Row kClinoResult[] = {
    Field("ClinoStatus", Enum(12, kClinoStatus), "%s"),
    Field("XTilt", F64(16), "%f"),
    Field("YTilt", F64(24), "%f"),
    Field("ClinoTemperature", F64(32), "%f"),
};
static_assert(RowsEnd(kClinoResult) == 40);

// 7: reflector position, sent continuously while the beam is locked on.
constexpr Row kReflectorPosResult[] = {
    Field("Val1", F64(12), "%f"),
    Field("Val2", F64(20), "%f"),
    Field("Val3", F64(28), "%f"),
};
static_assert(RowsEnd(kReflectorPosResult) == 36);

// 11: probe position, the six-degree-of-freedom counterpart of 7.
constexpr Row kProbePosResult[] = {
    Field("RotationStatus", Enum(12, kRotationStatus), "%s"),
    Field("TipStatus", Enum(16, kTipStatus), "%s"),
    Field("InternalTipAdapterId", I32(20), "%ld"),
    Field("TipAdapterInterface", I32(24), "%ld"),
    Field("Position1", F64(28), "%f"),
    Field("Position2", F64(36), "%f"),
    Field("Position3", F64(44), "%f"),
    Field("Quaternion0", F64(52), "%f"),
    Field("Quaternion1", F64(60), "%f"),
    Field("Quaternion2", F64(68), "%f"),
    Field("Quaternion3", F64(76), "%f"),
    Field("RotationAngleX", F64(84), "%f"),
    Field("RotationAngleY", F64(92), "%f"),
    Field("RotationAngleZ", F64(100), "%f"),
};
static_assert(RowsEnd(kProbePosResult) == 108);

constexpr ResultRule kRules[] = {
    {.data_type = 2,
     .name = "SingleMeasResult", .header = Fixed("[R] SingleMeasResult\n"), .head = kResultHead, .rows = kSingleMeasResult},
    {.data_type = 4,
     .name = "ProbeStationaryResult",
     .header = Fixed("[R] ProbeStationaryResult\n"),
     .head = kResultHead,
     .rows = kProbeStationaryResult},
    {.data_type = 6,
     .name = "ClinoResult", .header = Fixed("[R] ClinoResult\n"), .head = kResultHead, .rows = kClinoResult},
    // The position results stream at a high rate: ShowReflectorPos hides them
    // completely, blank line included.
    {.data_type = 7,
     .name = "ReflectorPosResult",
     .header = Fixed("[R] ReflectorPosResult\n"),
     .head = kResultHead,
     .rows = kReflectorPosResult,
     .needs_reflector_pos = true},
    {.data_type = 9,
     .name = "SingleMeasResult2",
     .header = Fixed("[R] SingleMeasResult2\n"),
     .head = kResultHead,
     .rows = kSingleMeasResult2},
    {.data_type = 11,
     .name = "ProbePosResult",
     .header = Fixed("[R] ProbePosResult\n"),
     .head = kResultHead,
     .rows = kProbePosResult,
     .needs_reflector_pos = true},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const ResultRule> MeasurementResults() { return kRules; }

}  // namespace kesto
