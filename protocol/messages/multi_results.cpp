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

constexpr Row kResultStatus[] = {
    Field("Status", Enum(8, AppendResultStatus), "%s"),
};

// Head of data types 3 and 10 (48 bytes).
constexpr Row kMultiHead[] = {
    Field("NumberOfResults", I32(12), "%ld"),
    Field("MeasMode", Enum(16, AppendMeasurementMode), "%s"),
    Field("IsTryMode", Enum(20, AppendBoolean), "%s"),
    Field("Temperature", F64(24), "%f"),
    Field("Pressure", F64(32), "%f"),
    Field("Humidity", F64(40), "%f"),
};
static_assert(RowsEnd(kMultiHead) == 48);

// Record of data type 3 (36 bytes).
constexpr Row kMultiRecord[] = {
    Line("\n[R %d]  MeasStatus         %s\n", {RecordIndex(), Enum(0, AppendMeasStatus)}),
    Line("Time (1 : 2)              %ld:%ld\n", {I32(4), I32(8)}),
    Line("Val (1 2 3)               %f %f %f\n", {F64(12), F64(20), F64(28)}),
};
static_assert(RowsEnd(kMultiRecord) == 36);

// Record of data type 10 (92 bytes): the same, with the a-priori accuracy.
constexpr Row kMultiRecord2[] = {
    Line("\n[R %d]  MeasStatus         %s\n", {RecordIndex(), Enum(0, AppendMeasStatus)}),
    Line("Time (1 : 2)              %ld:%ld\n", {I32(4), I32(8)}),
    Line("Val (1 2 3)               %f %f %f\n", {F64(12), F64(20), F64(28)}),
    Line("AprioriStd (1 2 3)        %f %f %f\n", {F64(36), F64(44), F64(52)}),
    Line("AprioriStdTotal           %f\n", {F64(60)}),
    Line("AprioriCovar (12 13 23)   %f %f %f\n", {F64(68), F64(76), F64(84)}),
};
static_assert(RowsEnd(kMultiRecord2) == 92);

constexpr RecordBlock kMultiRecords{.start = 48, .size = 36, .count_offset = 12, .rows = kMultiRecord};
// The second form prints its records at LOW only; at HIGH and MAX it shows
// the head alone.
constexpr RecordBlock kMultiRecords2{
    .start = 48, .size = 92, .count_offset = 12, .rows = kMultiRecord2, .loop_gate = Gate::Low};

// Head of data type 5 (68 bytes).
constexpr Row kProbeContinuousHead[] = {
    Field("NumberOfResults", I32(12), "%ld"),
    Field("MeasMode", Enum(16, AppendMeasurementMode), "%s"),
    Field("IsTryMode", Enum(20, AppendBoolean), "%s"),
    Field("InternalProbeId", I32(24), "%ld"),
    Field("FieldNumber", I32(28), "%ld"),
    Field("TipStatus", Enum(32, AppendTipStatus), "%s"),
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
    Line("\n[R %d]  MeasStatus         %s\n", {RecordIndex(), Enum(0, AppendMeasStatus)}),
    Line("TriggerStatus             %s\n", {Enum(4, AppendTriggerStatus)}),
    Line("RotationStatus            %s\n", {Enum(8, AppendRotationStatus)}),
    Line("Time1 : Time2             %ld : %ld\n", {I32(12), I32(16)}),
    Line("Pos1 / 2 / 3              %f / %f / %f\n", {F64(20), F64(28), F64(36)}),
    Line("StdDevPos1 / 2 / 3        %f / %f / %f\n", {F64(44), F64(52), F64(60)}).With(Gate::High),
    Line("StdDevPositionTotal       %f\n", {F64(68)}).With(Gate::High),
    Line("CovarPos12 / 13 / 23      %f / %f / %f\n", {F64(76), F64(84), F64(92)}).With(Gate::High),
    Line("Quaternion0 / 1 / 2 / 3   %f / %f / %f / %f\n", {F64(100), F64(108), F64(116), F64(124)}).With(Gate::High),
    Line("RotAngleX / Y / Z         %f /%f / %f\n", {F64(132), F64(140), F64(148)}).With(Gate::High),
    Line("StdDevRotAngleX / Y / Z   %f / %f / %f\n", {F64(156), F64(164), F64(172)}).With(Gate::High),
    Line("StdDevRotationAngleTotal  %f\n", {F64(180)}).With(Gate::High),
    Line("CovarRotAngleXY/XZ/YZ     %f / %f / %f\n", {F64(188), F64(196), F64(204)}).With(Gate::High),
};
static_assert(RowsEnd(kProbeContinuousRecord) == 212);

constexpr RecordBlock kProbeContinuousRecords{
    .start = 68, .size = 212, .count_offset = 12, .rows = kProbeContinuousRecord};

constexpr ResultRule kRules[] = {
    {.data_type = 3,
     .header = Fixed("[R] MultiMeasurement\n"),
     .always_rows = kResultStatus,
     .rows = kMultiHead,
     .records = &kMultiRecords},
    // A blank line stands before the header of this result.
    {.data_type = 5,
     .header = Fixed("\n[R] ProbeContinuousResult\n"),
     .always_rows = kResultStatus,
     .rows = kProbeContinuousHead,
     .records = &kProbeContinuousRecords},
    // The second form prints the same header line as data type 3.
    {.data_type = 10,
     .header = Fixed("[R] MultiMeasurement\n"),
     .always_rows = kResultStatus,
     .rows = kMultiHead,
     .records = &kMultiRecords2},
};

}  // namespace

std::span<const ResultRule> MultiMeasurementResults() { return kRules; }

}  // namespace kesto
