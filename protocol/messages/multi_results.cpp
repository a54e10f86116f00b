// Results that carry a count of records: multi-measurement results and probe
// continuous results.
//
// The record count N is the i32 at offset 12; record k starts at H + k * R.
// The records print only while they lie wholly inside the message: a count
// that promises more than the message holds prints the records that are
// there, then the truncation line. Every record line begins with "\n", so a
// blank line stands before each record.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// Head of data types 3 and 10 (48 bytes).
constexpr Row kMultiHead[] = {
    Field("NumberOfResults", I32(12), "%ld"),
    Field("MeasMode", Enum(16, kMeasurementMode), "%s"),
    Field("IsTryMode", Enum(20, kBoolean), "%s"),
    Field("Temperature", F64(24), "%f"),
    Field("Pressure", F64(32), "%f"),
    Field("Humidity", F64(40), "%f"),
};
static_assert(RowsEnd(kMultiHead) == 48);

// Record of data type 3 (36 bytes).
constexpr Row kMultiRecord[] = {
    Line("\n[R %d]  MeasStatus         %s\n", {RecordIndex(), RecordStatusField(0)}),
    Line("Time (1 : 2)              %ld:%ld\n", {I32(4, "Time1"), I32(8, "Time2")}),
    Line("Val (1 2 3)               %f %f %f\n", {F64(12, "Val1"), F64(20, "Val2"), F64(28, "Val3")}),
};
static_assert(RowsEnd(kMultiRecord) == 36);

// Record of data type 10 (92 bytes): the same, with the a-priori accuracy.
constexpr Row kMultiRecord2[] = {
    Line("\n[R %d]  MeasStatus         %s\n", {RecordIndex(), RecordStatusField(0)}),
    Line("Time (1 : 2)              %ld:%ld\n", {I32(4, "Time1"), I32(8, "Time2")}),
    Line("Val (1 2 3)               %f %f %f\n", {F64(12, "Val1"), F64(20, "Val2"), F64(28, "Val3")}),
    Line("AprioriStd (1 2 3)        %f %f %f\n", {F64(36, "AprioriStd1"), F64(44, "AprioriStd2"), F64(52, "AprioriStd3")}),
    Line("AprioriStdTotal           %f\n", {F64(60, "AprioriStdTotal")}),
    Line("AprioriCovar (12 13 23)   %f %f %f\n", {F64(68, "AprioriCovar12"), F64(76, "AprioriCovar13"), F64(84, "AprioriCovar23")}),
};
static_assert(RowsEnd(kMultiRecord2) == 92);

constexpr RecordBlock kMultiRecords{.key = "Results", .start = 48, .size = 36, .count_offset = 12, .rows = kMultiRecord};
// The second form prints its records at LOW only; at HIGH and MAX it shows
// the head alone.
constexpr RecordBlock kMultiRecords2{
    .key = "Results",
    .start = 48, .size = 92, .count_offset = 12, .rows = kMultiRecord2, .loop_gate = Gate::Low};

// Head of data type 5 (68 bytes).
constexpr Row kProbeContinuousHead[] = {
    Field("NumberOfResults", I32(12), "%ld"),
    Field("MeasMode", Enum(16, kMeasurementMode), "%s"),
    Field("IsTryMode", Enum(20, kBoolean), "%s"),
    Field("InternalProbeId", I32(24), "%ld"),
    Field("FieldNumber", I32(28), "%ld"),
    Field("TipStatus", Enum(32, kTipStatus), "%s"),
    Field("InternalTipAdapterId", I32(36), "%ld"),
    Field("TipAdapterInterface", I32(40), "%ld"),
    Field("Temperature", F64(44), "%f"),
    Field("Pressure", F64(52), "%f"),
    Field("Humidity", F64(60), "%f"),
};
static_assert(RowsEnd(kProbeContinuousHead) == 68);

// Record of data type 5 (212 bytes): the pose of one measurement. The first
// five lines print for every record, the accuracy and rotation lines only at
// HIGH.
constexpr Row kProbeContinuousRecord[] = {
    Line("\n[R %d]  MeasStatus         %s\n", {RecordIndex(), RecordStatusField(0)}),
    Line("TriggerStatus             %s\n", {Enum(4, kTriggerStatus, "TriggerStatus")}),
    Line("RotationStatus            %s\n", {Enum(8, kRotationStatus, "RotationStatus")}),
    Line("Time1 : Time2             %ld : %ld\n", {I32(12, "Time1"), I32(16, "Time2")}),
    Line("Pos1 / 2 / 3              %f / %f / %f\n", {F64(20, "Pos1"), F64(28, "Pos2"), F64(36, "Pos3")}),
    Line("StdDevPos1 / 2 / 3        %f / %f / %f\n", {F64(44, "StdDevPos1"), F64(52, "StdDevPos2"), F64(60, "StdDevPos3")}).With(Gate::High),
    Line("StdDevPositionTotal       %f\n", {F64(68, "StdDevPositionTotal")}).With(Gate::High),
    Line("CovarPos12 / 13 / 23      %f / %f / %f\n", {F64(76, "CovarPos12"), F64(84, "CovarPos13"), F64(92, "CovarPos23")}).With(Gate::High),
    Line("Quaternion0 / 1 / 2 / 3   %f / %f / %f / %f\n", {F64(100, "Quaternion0"), F64(108, "Quaternion1"), F64(116, "Quaternion2"), F64(124, "Quaternion3")}).With(Gate::High),
    Line("RotAngleX / Y / Z         %f /%f / %f\n", {F64(132, "RotAngleX"), F64(140, "RotAngleY"), F64(148, "RotAngleZ")}).With(Gate::High),
    Line("StdDevRotAngleX / Y / Z   %f / %f / %f\n", {F64(156, "StdDevRotAngleX"), F64(164, "StdDevRotAngleY"), F64(172, "StdDevRotAngleZ")}).With(Gate::High),
    Line("StdDevRotationAngleTotal  %f\n", {F64(180, "StdDevRotationAngleTotal")}).With(Gate::High),
    Line("CovarRotAngleXY/XZ/YZ     %f / %f / %f\n", {F64(188, "CovarRotAngleXY"), F64(196, "CovarRotAngleXZ"), F64(204, "CovarRotAngleYZ")}).With(Gate::High),
};
static_assert(RowsEnd(kProbeContinuousRecord) == 212);

constexpr RecordBlock kProbeContinuousRecords{
    .key = "Results",
    .start = 68, .size = 212, .count_offset = 12, .rows = kProbeContinuousRecord};

constexpr ResultRule kRules[] = {
    {.data_type = 3,
     .name = "MultiMeasurement",
     .header = Fixed("[R] MultiMeasurement\n"),
     .head = kResultHead,
     .rows = kMultiHead,
     .records = &kMultiRecords},
    // A blank line stands before the header of this result.
    {.data_type = 5,
     .name = "ProbeContinuousResult",
     .header = Fixed("\n[R] ProbeContinuousResult\n"),
     .head = kResultHead,
     .rows = kProbeContinuousHead,
     .records = &kProbeContinuousRecords},
    // The second form has a name of its own but prints the same header line
    // as data type 3.
    {.data_type = 10,
     .name = "MultiMeasurement2",
     .header = Fixed("[R] MultiMeasurement\n"),
     .head = kResultHead,
     .rows = kMultiHead,
     .records = &kMultiRecords2},
};
static_assert(Checked(kRules));

}  // namespace

std::span<const ResultRule> MultiMeasurementResults() { return kRules; }

}  // namespace kesto
