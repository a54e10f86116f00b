#include "protocol/vocabularies.h"

#include <gtest/gtest.h>

namespace kesto {
namespace {

struct Case {
  Converter convert;
  std::int32_t value;
  const char* text;
};

class VocabularyTest : public ::testing::TestWithParam<Case> {};

TEST_P(VocabularyTest, ConvertsValue) {
  const Case& c = GetParam();
  EXPECT_EQ(ConvertToString(c.convert, c.value), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, VocabularyTest,
    ::testing::Values(
        Case{AppendBoolean, 0, "False"}, Case{AppendBoolean, 1, "True"}, Case{AppendBoolean, -1, "True"},
        Case{AppendBoolean, 2, "True"},
        Case{AppendResultStatus, 0, "AllOK"}, Case{AppendResultStatus, 33, "DataBaseNotFound"},
        Case{AppendResultStatus, 34, "Error Number 34"}, Case{AppendResultStatus, 36, "Unknown"},
        Case{AppendResultStatus, 60, "Error Number 60"}, Case{AppendResultStatus, 92, "6DModeNotAllowed"},
        Case{AppendResultStatus, 99, "NoTriggerBoard"}, Case{AppendResultStatus, 100, "Error Number 100"},
        Case{AppendResultStatus, 701, "Beam Broken"}, Case{AppendResultStatus, 10009, "KV_RS_NoStationaryResult"},
        Case{AppendResultStatus, 10017, "Error Number 10017"},
        Case{AppendResultStatus, 10018, "KV_RS_WarmedUpStateReached"},
        Case{AppendResultStatus, -1, "Error Number -1"},
        Case{AppendStatusChange, 0, "KV_SSC_DistanceSet"}, Case{AppendStatusChange, 46, "Unknown SystemStatus changed 46"},
        Case{AppendStatusChange, 143, "KV_SSC_QuickReleaseOpend"},
        Case{AppendStatusChange, 151, "KV_SCC_InitializationStatusChanged"},
        Case{AppendStatusChange, 800, "KV_SSC_CompensationModeStart"}, Case{AppendStatusChange, 999, "KV_SSC_ServerStarted"},
        Case{AppendStatusChange, -5, "Unknown SystemStatus changed -5"},
        Case{AppendTipStatus, 2, "MultipleTipsAttached"}, Case{AppendTipStatus, 3, "Unknown 3"},
        Case{AppendTriggerCardType, 1, "SingleTracker"}, Case{AppendTriggerCardType, 0, "Unknown 0"},
        Case{AppendAdmType, 2, "OrvaneXDM"}, Case{AppendAdmType, 3, "Unknown 3"},
        Case{AppendAtrType, 1, "Orvane ATR Mk1"}, Case{AppendAtrType, -1, "Unknown -1"},
        Case{AppendClinoType, 3, "ClinoCompact"}, Case{AppendClinoType, 0, "Unknown 0"},
        Case{AppendTargetType, 0, "Unknown"}, Case{AppendTargetType, 4, "RFIPrism"}, Case{AppendTargetType, 5, "Unknown 5"},
        Case{AppendAccuracyModel, 1, "Model2005"}, Case{AppendAccuracyModel, 2, "Unknown 2"},
        Case{AppendTriggerStatus, 1, "TriggerPressed"}, Case{AppendTriggerStatus, 2, "Unknown 2"},
        Case{AppendMeasStatus, 2, "SpeedExeeded"}, Case{AppendMeasStatus, 5, "Unknown 5"},
        Case{AppendCameraType, 6, "Optor_MR"}, Case{AppendCameraType, 7, "Unknown 7"},
        Case{AppendCameraIntegration, 0, "Unknow"}, Case{AppendCameraIntegration, 3, "Unknown 3"},
        Case{AppendCameraIntegration, 20, "Compact_Integrated"},
        Case{AppendProbeType, 200, "ZoomArtifactTool"}, Case{AppendProbeType, 6, "Unknown 6"},
        Case{AppendTipType, 101, "ThreadSocket + Fixed"}, Case{AppendTipType, 999, "Virtual Tip"},
        Case{AppendTipType, 5, "Unknown 5"},
        Case{AppendTipCompensationType, 2, "ShankEnabled"}, Case{AppendTipCompensationType, 3, "Unknown 3"},
        Case{AppendClearQueueType, 1, "ClearAll"}, Case{AppendClearQueueType, 2, "Unknown 2"},
        Case{AppendMeasurementMode, 11, "6DCircleCenter"}, Case{AppendMeasurementMode, 12, "Unknown 12"},
        Case{AppendWeatherMonitorStatus, 2, "ReadAndCalculateRefractions"},
        Case{AppendWeatherMonitorStatus, 3, "Unknown 3"},
        Case{AppendTrackerType, 15, "TrkGen4C"}, Case{AppendTrackerType, 70, "TrkGen5A"},
        Case{AppendTrackerType, 99, "NoSensor"}, Case{AppendTrackerType, 16, "Unknown 16"},
        Case{AppendSystemParameter, 0, "L_KeepLastPositionFlag"}, Case{AppendSystemParameter, 59996, "LP_OnAxisATRActive"},
        Case{AppendSystemParameter, 59997, "Unknown 59997"}, Case{AppendSystemParameter, 59999, "LP_OneRawMeasurement"},
        Case{AppendSystemParameter, 4, "Unknown 4"},
        Case{AppendRotationStatus, 0, "F1 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0"},
        Case{AppendRotationStatus, 65536, "F2 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0"},
        Case{AppendRotationStatus, 0x7F, "F1 G0 UD0 LR0 | DNO F AR RMSBad LNO E1 S1"},
        Case{AppendRotationStatus, (3 << 14) | (5 << 11) | (6 << 8), "F1 G3 UD5 LR6 | DOK NF AOK RMSOK LOK E0 S0"},
        // Bit 7 and bits 17 to 31 are not shown.
        Case{AppendRotationStatus, static_cast<std::int32_t>(0xFFFE0080u), "F1 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0"},
        Case{AppendRotationStatus, -1, "F2 G3 UD7 LR7 | DNO F AR RMSBad LNO E1 S1"}));

TEST(VocabularyTables, CountsOfNamedValues) {
  EXPECT_EQ(ResultStatusNames().size(), 113u);
  EXPECT_EQ(StatusChangeNames().size(), 80u);
  EXPECT_EQ(SystemParameterNames().size(), 44u);
  EXPECT_EQ(TrackerTypeNames().size(), 18u);
}

}  // namespace
}  // namespace kesto
