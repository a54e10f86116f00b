// Raw measurement results of the internal measurement commands: distance
// meter, target recognition, single, multi, 6-DoF multi and continuous probe.
//
// The distance-meter and target-recognition results carry a status; the
// others carry, in its place, the number of measurements at offset 12, which
// prints whatever ShowMeasurements is and counts the records of the three
// results that have them. Records print while they lie wholly inside the
// message, each after a blank line. The record lines differ in their blanks
// from those of the multi-measurement results: one blank after the bracket,
// and one more before the status of a continuous probe record.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// The head of the raw results that count their measurements: the status at
// offset 8 is not shown, the number of measurements at 12 is.
constexpr Row kCountedHead[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Hidden(StatusField(8)),
    Field("NumberMeasurements", I32(12), "%ld"),
};

// 1000: raw distance-meter result.
constexpr Row kRawAdmMeasResult[] = {
    Field("ADMDistance", F64(12), "%f"),
    Field("ADMTemperature", F64(20), "%f"),
    Field("ADMRefractionIndex", F64(28), "%f"),
    Field("HzAngle", F64(36), "%f"),
    Field("VtAngle", F64(44), "%f"),
    Field("IFMDistance", F64(52), "%f"),
    Field("StdTotal", F64(60), "%f"),
    Field("Temperature", F64(68), "%f"),
    Field("Pressure", F64(76), "%f"),
    Field("Humidity", F64(84), "%f"),
};

// 1003: raw target-recognition result; its status is a plain number.
constexpr Row kRawAtrMeasResult[] = {
    Field("ATRStatus", I32(12), "%ld"),
    Field("XValue", F64(16), "%f"),
    Field("YValue", F64(24), "%f"),
};

// 1001: raw single result.
constexpr Row kRawSingleMeasResult[] = {
    Field("Val1", F64(16), "%f"),
    Field("Val2", F64(24), "%f"),
    Field("Val3", F64(32), "%f"),
    Field("Std1", F64(40), "%f"),
    Field("Std2", F64(48), "%f"),
    Field("Std3", F64(56), "%f"),
    Field("StdTotal", F64(64), "%f"),
    Field("PointingErrorH", F64(72), "%f"),
    Field("PointingErrorV", F64(80), "%f"),
    Field("PointingErrorD", F64(88), "%f"),
    Field("AprioriStd1", F64(96), "%f"),
    Field("AprioriStd2", F64(104), "%f"),
    Field("AprioriStd3", F64(112), "%f"),
    Field("AprioriStdTotal", F64(120), "%f"),
    Field("Temperature", F64(128), "%f"),
    Field("Pressure", F64(136), "%f"),
    Field("Humidity", F64(144), "%f"),
};

// 1002: raw multi result, records of 60 bytes from offset 40.
constexpr Row kRawMultiHead[] = {
    Field("Temperature", F64(16), "%f"),
    Field("Pressure", F64(24), "%f"),
    Field("Humidity", F64(32), "%f"),
};
static_assert(RowsEnd(kRawMultiHead) == 40);

constexpr Row kRawMultiRecord[] = {
    Line("\n[R %d] MeasStatus         %s\n", {RecordIndex(), RecordStatusField(0)}),
    Field("Time1", I32(4), "%ld"),
    Field("Time2", I32(8), "%ld"),
    Field("Val1", F64(12), "%f"),
    Field("Val2", F64(20), "%f"),
    Field("Val3", F64(28), "%f"),
    Field("AprioriStd1", F64(36), "%f").With(Gate::High),
    Field("AprioriStd2", F64(44), "%f").With(Gate::High),
    Field("AprioriStd3", F64(52), "%f").With(Gate::High),
};
static_assert(RowsEnd(kRawMultiRecord) == 60);

constexpr RecordBlock kRawMultiRecords{.key = "Results", .start = 40, .size = 60, .count_offset = 12, .rows = kRawMultiRecord};

// Head shared by the 6-DoF multi result (2000) and the continuous probe
// result (5000): the probe and tip in use and the environment.
constexpr Row kProbeHead[] = {
    Field("InternalProbeId", I32(16), "%ld"),
    Field("FieldNumber", I32(20), "%ld"),
    Field("TipStatus", Enum(24, kTipStatus), "%s"),
    Field("InternalTipAdapterId", I32(28), "%ld"),
    Field("TipAdapterInterface", I32(32), "%ld"),
    Field("Temperature", F64(36), "%f"),
    Field("Pressure", F64(44), "%f"),
    Field("Humidity", F64(52), "%f"),
};
static_assert(RowsEnd(kProbeHead) == 60);

// 2000: raw 6-DoF multi result, records of 132 bytes from offset 60; the
// rotation part of a record prints at HIGH only.
constexpr Row kRaw6DMultiRecord[] = {
    Line("\n[R %d] MeasStatus         %s\n", {RecordIndex(), RecordStatusField(0)}),
    Field("TriggerStatus", Enum(4, kTriggerStatus), "%s"),
    Field("RotationStatus", Enum(8, kRotationStatus), "%s"),
    Field("Time1", I32(12), "%ld"),
    Field("Time2", I32(16), "%ld"),
    Field("Val1", F64(20), "%f"),
    Field("Val2", F64(28), "%f"),
    Field("Val3", F64(36), "%f"),
    Field("Quaternion0", F64(44), "%f").With(Gate::High),
    Field("Quaternion1", F64(52), "%f").With(Gate::High),
    Field("Quaternion2", F64(60), "%f").With(Gate::High),
    Field("Quaternion3", F64(68), "%f").With(Gate::High),
    Field("StdDevRotationAngleX", F64(76), "%f").With(Gate::High),
    Field("StdDevRotationAngleY", F64(84), "%f").With(Gate::High),
    Field("StdDevRotationAngleZ", F64(92), "%f").With(Gate::High),
    Field("CovarRotationAngleXY", F64(100), "%f").With(Gate::High),
    Field("CovarRotationAngleXZ", F64(108), "%f").With(Gate::High),
    Field("CovarRotationAngleYZ", F64(116), "%f").With(Gate::High),
    Field("ImageRMS", F64(124), "%f").With(Gate::High),
};
static_assert(RowsEnd(kRaw6DMultiRecord) == 132);

constexpr RecordBlock kRaw6DMultiRecords{.key = "Results", .start = 60, .size = 132, .count_offset = 12, .rows = kRaw6DMultiRecord};

// 5000: raw continuous probe result, records of 204 bytes from offset 60.
// Everything after the reflector position prints from HIGH on (MAX too).
constexpr Row kRawContinuousProbeRecord[] = {
    Line("\n[R %d] MeasStatus          %s\n", {RecordIndex(), RecordStatusField(0)}),
    Field("TriggerStatus", Enum(4, kTriggerStatus), "%s"),
    Field("RotationStatus", Enum(8, kRotationStatus), "%s"),
    Field("Time1", I32(12), "%ld"),
    Field("Time2", I32(16), "%ld"),
    Field("ReflectorH", F64(20), "%f"),
    Field("ReflectorV", F64(28), "%f"),
    Field("ReflectorD", F64(36), "%f"),
    Line("Quaternion0 / 1 / 2 / 3   %f / %f / %f / %f\n", {F64(44, "Quaternion0"), F64(52, "Quaternion1"), F64(60, "Quaternion2"), F64(68, "Quaternion3")})
        .With(Gate::AtLeastHigh),
    Line("StdDevRotAngleX / Y / Z   %f / %f / %f\n", {F64(76, "StdDevRotAngleX"), F64(84, "StdDevRotAngleY"), F64(92, "StdDevRotAngleZ")}).With(Gate::AtLeastHigh),
    Line("CovarRotAngleXY/XZ/YZ     %f / %f / %f\n", {F64(100, "CovarRotAngleXY"), F64(108, "CovarRotAngleXZ"), F64(116, "CovarRotAngleYZ")}).With(Gate::AtLeastHigh),
    Field("NumberOfIterations", I32(124), "%ld").With(Gate::AtLeastHigh),
    Field("ResultRMS", F32(128), "%f").With(Gate::AtLeastHigh),
    Field("ProbePosX", F32(132), "%f").With(Gate::AtLeastHigh),
    Field("ProbePosY", F32(136), "%f").With(Gate::AtLeastHigh),
    Field("ProbePosZ", F32(140), "%f").With(Gate::AtLeastHigh),
    Field("PrincipleDistZoom", F32(144), "%f").With(Gate::AtLeastHigh),
    Field("ProjectionCenterX", F32(148), "%f").With(Gate::AtLeastHigh),
    Field("ProjectionCenterY", F32(152), "%f").With(Gate::AtLeastHigh),
    Field("ProjectionCenterZ", F32(156), "%f").With(Gate::AtLeastHigh),
    Field("CameraVAngle", F32(160), "%f").With(Gate::AtLeastHigh),
    Field("ZoomDistance", F32(164), "%f").With(Gate::AtLeastHigh),
    Field("TrackerHeadAngle", F32(168), "%f").With(Gate::AtLeastHigh),
    Field("CollimationErrorHz", F32(172), "%f").With(Gate::AtLeastHigh),
    Field("CollimationErrorVt", F32(176), "%f").With(Gate::AtLeastHigh),
    Field("NumberOfMarker", I32(180), "%ld").With(Gate::AtLeastHigh),
};
static_assert(RowsEnd(kRawContinuousProbeRecord) == 184);

// One marker seen by the camera (20 bytes), after a blank line. Offset 6
// holds two bytes of padding.
constexpr Row kMarkerEntry[] = {
    Line("\nID                        %ld\n", {I16(0, "ID")}),
    Field("Area", I16(2), "%ld"),
    Field("Peak", I16(4), "%ld"),
    Hidden(Reserved(6, 2)),
    Field("Sum", I32(8), "%ld"),
    Line("PosX / Y                  %f / %f\n", {F32(12, "PosX"), F32(16, "PosY")}),
};
static_assert(RowsEnd(kMarkerEntry) == 20);

// NumberOfMarker entries from record offset 184. The record keeps its stride
// of 204 bytes, room for one entry: the entries from the second on lie in the
// bytes of the next record, and print while they lie inside the message.
constexpr RecordBlock kMarkerEntries{
    .key = "Markers",
    .start = 184, .size = 20, .count_offset = 180, .rows = kMarkerEntry, .loop_gate = Gate::AtLeastHigh};

constexpr RecordBlock kRawContinuousProbeRecords{
    .key = "Results",
    .start = 60, .size = 204, .count_offset = 12, .rows = kRawContinuousProbeRecord, .entries = &kMarkerEntries};

constexpr ResultRule kRules[] = {
    {.data_type = 1000,
     .name = "RawAdmMeasResult",
     .tag = "PR",
     .header = Fixed("[PR] RawAdmMeasResult\n"),
     .head = kResultHead,
     .rows = kRawAdmMeasResult},
    {.data_type = 1001,
     .name = "RawSingleMeasResult",
     .tag = "PR",
     .header = Fixed("[PR] RawSingleMeasResult\n"),
     .head = kCountedHead,
     .rows = kRawSingleMeasResult},
    {.data_type = 1002,
     .name = "RawMultiMeasResult",
     .tag = "PR",
     .header = Fixed("[PR] RawMultiMeasResult\n"),
     .head = kCountedHead,
     .rows = kRawMultiHead,
     .records = &kRawMultiRecords},
    {.data_type = 1003,
     .name = "RawAtrMeasResult",
     .tag = "PR",
     .header = Fixed("[PR] RawAtrMeasResult\n"),
     .head = kResultHead,
     .rows = kRawAtrMeasResult},
    {.data_type = 2000,
     .name = "Raw6DMultiMeasResult",
     .tag = "PR",
     .header = Fixed("[PR] Raw6DMultiMeasResult\n"),
     .head = kCountedHead,
     .rows = kProbeHead,
     .records = &kRaw6DMultiRecords},
    {.data_type = 5000,
     .name = "RawContinuousProbeResult",
     .tag = "PR",
     .header = Fixed("[PR] RawContinuousProbeResult\n"),
     .head = kCountedHead,
     .rows = kProbeHead,
     .records = &kRawContinuousProbeRecords},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const ResultRule> RawMeasurementResults() { return kRules; }

}  // namespace kesto
