// Probe, tip adapter and camera inventory and their compensations.
//
// A list query is answered with one answer per item: each carries the total
// number of items and one item record with its name and comment. Every such
// answer is printed by itself; the decoder neither counts the answers nor
// checks their order. The lines of the list answers are detail lines
// (DetailLevel exactly 2) and the list queries end with one extra line end in
// both directions; the lines of the single-item queries and settings are shown
// at every detail level.
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

// 99 GetCameras answer: one measurement camera.
constexpr Row kCamerasAnswer[] = {
    Field("TotalCameras", I32(0), "%ld"),
    Field("InternalCameraId", I32(4), "%ld"),
    Field("SerialNumber", I32(8), "%ld"),
    Field("CameraType", Enum(12, kCameraType), "%s"),
    Field("Name", Text(16, 32), "%s"),
    Field("Comment", Text(80, 128), "%s"),
};
static_assert(RowsEnd(kCamerasAnswer, 16) == 352);

// 100 GetCamera answer.
constexpr Row kCameraAnswer[] = {
    Field("CameraId", I32(0), "%d"),
    Field("MeasurementCameraMounted", Enum(4, kBoolean), "%s"),
};
static_assert(RowsEnd(kCameraAnswer, 16) == 24);

// 103 GetProbes answer: one probe; bytes 32 to 35 are reserved.
constexpr Row kProbesAnswer[] = {
    Field("TotalProbes", I32(0), "%ld"),
    Field("InternalProbeId", I32(4), "%ld"),
    Field("SerialNumber", I32(8), "%ld"),
    Field("ProbeType", Enum(12, kProbeType), "%s"),
    Hidden(Reserved(16, 4)),
    Field("Name", Text(20, 32), "%s"),
    Field("Comment", Text(84, 128), "%s"),
};
static_assert(RowsEnd(kProbesAnswer, 16) == 356);

// 104 GetProbe answer.
constexpr Row kProbeAnswer[] = {
    Field("ProbeId", I32(0), "%d"),
};
static_assert(RowsEnd(kProbeAnswer, 16) == 20);

// 105 GetTipAdapters answer: one tip adapter. The 64-bit serial number is
// shown as its two 32-bit halves, each on a line of its own.
constexpr Row kTipAdaptersAnswer[] = {
    Field("TotalTipAdapters", I32(0), "%ld"),
    Field("InternalTipAdapterId", I32(4), "%ld"),
    Field("AssemblyId", I32(8), "%ld"),
    Field("SerialNumberLowPart", I32(12), "%ld"),
    Field("SerialNumberHighPart", I32(16), "%ld"),
    Field("TipType", Enum(20, kTipType), "%s"),
    Field("Radius", F64(24), "%f"),
    Field("Length", F64(32), "%f"),
    Field("Name", Text(40, 32), "%s"),
    Field("Comment", Text(104, 128), "%s"),
};
static_assert(RowsEnd(kTipAdaptersAnswer, 16) == 376);

// 106 GetTipAdapter answer: the interface is a plain number.
constexpr Row kTipAdapterAnswer[] = {
    Field("TipAdapterId", I32(0), "%d"),
    Field("TipAdapterInterface", I32(4), "%d"),
};
static_assert(RowsEnd(kTipAdapterAnswer, 16) == 24);

// 107 GetOptorToTrackerCompensations answer: one compensation between a
// measurement camera and the tracker.
constexpr Row kOptorToTrackerCompensationsAnswer[] = {
    Field("TotalCompensations", I32(0), "%ld"),
    Field("OptorToTrackerCompId", I32(4), "%ld"),
    Field("TrackerCompensationId", I32(8), "%ld"),
    Field("CameraId", I32(12), "%ld"),
    Field("IsActive", Enum(16, kBoolean), "%s"),
    Field("TrackerSerialNumber", I32(20), "%ld"),
    Field("OptorToTrackerCompName", Text(24, 32), "%s"),
    Field("OptorToTrackerCompComment", Text(88, 128), "%s"),
};
static_assert(RowsEnd(kOptorToTrackerCompensationsAnswer, 16) == 360);

// 108 GetOptorToTrackerCompensation answer; 109 SetOptorToTrackerCompensation command.
constexpr Row kOptorToTrackerCompensation[] = {
    Field("OptorToTrackerCompId", I32(0), "%d"),
};
static_assert(RowsEnd(kOptorToTrackerCompensation, 16) == 20);

// 110 GetProbeCompensations answer: one probe compensation. The probe and its
// field number come first; the compensation's own id at offset 20 follows them.
constexpr Row kProbeCompensationsAnswer[] = {
    Field("TotalCompensations", I32(0), "%ld"),
    Field("ProbeID", I32(8), "%ld"),
    Field("FieldNumber", I32(12), "%ld"),
    Field("ProbeCompensationID", I32(4), "%ld"),
    Field("IsActive", Enum(16, kBoolean), "%s"),
    Field("MarkedForExport", Enum(20, kBoolean), "%s"),
    Field("Preliminary", Enum(24, kBoolean), "%s"),
    Field("ProbeCompensationName", Text(28, 32), "%s"),
    Field("ProbeCompensationComment", Text(92, 128), "%s"),
};
static_assert(RowsEnd(kProbeCompensationsAnswer, 16) == 364);

// 111 GetProbeCompensation answer; 112 SetProbeCompensation command.
constexpr Row kProbeCompensation[] = {
    Field("ProbeCompensationId", I32(0), "%d"),
};
static_assert(RowsEnd(kProbeCompensation, 16) == 20);

// 113 GetTipToProbeCompensations answer: one compensation of a tip adapter on a probe.
constexpr Row kTipToProbeCompensationsAnswer[] = {
    Field("TotalCompensations", I32(0), "%ld"),
    Field("TipToProbeCompensationId", I32(4), "%ld"),
    Field("InternalTipAdapterId", I32(8), "%ld"),
    Field("TipAdapterInterface", I32(12), "%ld"),
    Field("ProbeCompensationId", I32(16), "%ld"),
    Field("MarkedForExport", Enum(20, kBoolean), "%s"),
    Field("TipToProbeCompName", Text(24, 32), "%s"),
    Field("TipToProbeCompComment", Text(88, 128), "%s"),
};
static_assert(RowsEnd(kTipToProbeCompensationsAnswer, 16) == 360);

// 114 GetTipToProbeCompensation answer.
constexpr Row kTipToProbeCompensationAnswer[] = {
    Field("CompensationId", I32(0), "%d"),
};
static_assert(RowsEnd(kTipToProbeCompensationAnswer, 16) == 20);

// 136 GetTipToProbeCompensations2 answer: the record of 113 with the
// compensation type before the texts and the shank compensation's name after
// them. The shank label is the one the tracker tools have always printed; its
// key is spelt as the protocol names the field.
constexpr Row kTipToProbeCompensations2Answer[] = {
    Field("TotalCompensations", I32(0), "%ld"),
    Field("TipToProbeCompensationId", I32(4), "%ld"),
    Field("InternalTipAdapterId", I32(8), "%ld"),
    Field("TipAdapterInterface", I32(12), "%ld"),
    Field("ProbeCompensationId", I32(16), "%ld"),
    Field("MarkedForExport", Enum(20, kBoolean), "%s"),
    Field("TipCompensationType", Enum(24, kTipCompensationType), "%s"),
    Field("TipToProbeCompName", Text(28, 32), "%s"),
    Field("TipToProbeCompComment", Text(92, 128), "%s"),
    Field("ShankComensationpName", Text(348, 32, "ShankCompensationName"), "%s"),
};
static_assert(RowsEnd(kTipToProbeCompensations2Answer, 16) == 428);

// 137 SetTipAdapter command.
constexpr Row kSetTipAdapterCommand[] = {
    Field("TipAdapterId", I32(0), "%d"),
};
static_assert(RowsEnd(kSetTipAdapterCommand, 12) == 16);

// A list query: gated item lines, and the extra line end both ways.
constexpr CommandRule ListQuery(std::int32_t id, std::string_view name, std::span<const Row> rows) {
  return {.id = id, .name = name, .command = {.blank_line = true}, .answer = {.rows = rows, .blank_line = true}};
}
// A single-item query: its answer's lines are shown at every detail level.
constexpr CommandRule ItemQuery(std::int32_t id, std::string_view name, std::span<const Row> rows) {
  return {.id = id, .name = name, .answer = {.rows = rows, .gate = Gate::Always}};
}
// A setting: its command's line is shown at every detail level.
constexpr CommandRule ItemSetting(std::int32_t id, std::string_view name, std::span<const Row> rows) {
  return {.id = id, .name = name, .command = {.rows = rows, .gate = Gate::Always}};
}

constexpr CommandRule kRules[] = {
    ListQuery(99, "GetCameras", kCamerasAnswer),
    ItemQuery(100, "GetCamera", kCameraAnswer),
    ListQuery(103, "GetProbes", kProbesAnswer),
    ItemQuery(104, "GetProbe", kProbeAnswer),
    ListQuery(105, "GetTipAdapters", kTipAdaptersAnswer),
    ItemQuery(106, "GetTipAdapter", kTipAdapterAnswer),
    ListQuery(107, "GetOptorToTrackerCompensations", kOptorToTrackerCompensationsAnswer),
    ItemQuery(108, "GetOptorToTrackerCompensation", kOptorToTrackerCompensation),
    ItemSetting(109, "SetOptorToTrackerCompensation", kOptorToTrackerCompensation),
    ListQuery(110, "GetProbeCompensations", kProbeCompensationsAnswer),
    ItemQuery(111, "GetProbeCompensation", kProbeCompensation),
    ItemSetting(112, "SetProbeCompensation", kProbeCompensation),
    ListQuery(113, "GetTipToProbeCompensations", kTipToProbeCompensationsAnswer),
    ItemQuery(114, "GetTipToProbeCompensation", kTipToProbeCompensationAnswer),
    ListQuery(136, "GetTipToProbeCompensations2", kTipToProbeCompensations2Answer),
    ItemSetting(137, "SetTipAdapter", kSetTipAdapterCommand),
};
static_assert(Checked(kRules));

}  // namespace

std::span<const CommandRule> ProbeInventoryCommands() { return kRules; }

}  // namespace kesto
