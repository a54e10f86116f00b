/*
 * Checks the text that protocol values turn into: named values, the fallbacks for numbers without
 * a name, and the packed rotation status word. Each row pairs a vocabulary and a number with the
 * expected text, and one parameterized test body sends every row through ValueText. The rows only
 * sample the larger tables, so a separate test pins the sizes of four of them. The tests change no
 * shared state and can run in any order.
 */
#include "protocol/vocabularies.h"

#include <gtest/gtest.h>

namespace kesto {
namespace {

struct Case {
  // Only the address is kept, so the vocabulary must still exist when the test runs, long after
  // the rows are registered.
  const Vocabulary* vocabulary;
  std::int32_t value;
  // The whole expected text. Spelling, case and spacing all count, as in "ThreadSocket + Fixed".
  const char* text;
};

class VocabularyTest : public ::testing::TestWithParam<Case> {};

TEST_P(VocabularyTest, ConvertsValue) {
  const Case& c = GetParam();
  EXPECT_EQ(ValueText(*c.vocabulary, c.value), c.text);
}

// GoogleTest names the rows by position, so a row inserted in the middle renumbers those after it.
// Fallback wording differs by vocabulary: 34 gives "Error Number 34" for a result status, 46 gives
// "Unknown SystemStatus changed 46" for a status change. A bare "Unknown", as for result status 36
// or target type 0, is a table entry, since a fallback would append the number. In the rotation
// word, bit 16 picks F1 or F2, bits 14 to 15 are G, 11 to 13 UD, 8 to 10 LR, and the low seven
// bits the flags, so 60928 reads G3 UD5 LR6.
INSTANTIATE_TEST_SUITE_P(
    Tables, VocabularyTest,
    ::testing::Values(
        Case{&kBoolean, 0, "False"}, Case{&kBoolean, 1, "True"}, Case{&kBoolean, -1, "True"},
        Case{&kBoolean, 2, "True"},
        Case{&kResultStatus, 0, "AllOK"}, Case{&kResultStatus, 33, "DataBaseNotFound"},
        Case{&kResultStatus, 34, "Error Number 34"}, Case{&kResultStatus, 36, "Unknown"},
        Case{&kResultStatus, 60, "Error Number 60"}, Case{&kResultStatus, 92, "6DModeNotAllowed"},
        Case{&kResultStatus, 99, "NoTriggerBoard"}, Case{&kResultStatus, 100, "Error Number 100"},
        Case{&kResultStatus, 701, "Beam Broken"}, Case{&kResultStatus, 10009, "KV_RS_NoStationaryResult"},
        Case{&kResultStatus, 10017, "Error Number 10017"},
        Case{&kResultStatus, 10018, "KV_RS_WarmedUpStateReached"},
        Case{&kResultStatus, -1, "Error Number -1"},
        Case{&kStatusChange, 0, "KV_SSC_DistanceSet"}, Case{&kStatusChange, 46, "Unknown SystemStatus changed 46"},
        Case{&kStatusChange, 143, "KV_SSC_QuickReleaseOpend"},
        Case{&kStatusChange, 151, "KV_SCC_InitializationStatusChanged"},
        Case{&kStatusChange, 800, "KV_SSC_CompensationModeStart"}, Case{&kStatusChange, 999, "KV_SSC_ServerStarted"},
        Case{&kStatusChange, -5, "Unknown SystemStatus changed -5"},
        Case{&kTipStatus, 2, "MultipleTipsAttached"}, Case{&kTipStatus, 3, "Unknown 3"},
        Case{&kTriggerCardType, 1, "SingleTracker"}, Case{&kTriggerCardType, 0, "Unknown 0"},
        Case{&kAdmType, 2, "OrvaneXDM"}, Case{&kAdmType, 3, "Unknown 3"},
        Case{&kAtrType, 1, "Orvane ATR Mk1"}, Case{&kAtrType, -1, "Unknown -1"},
        Case{&kClinoType, 3, "ClinoCompact"}, Case{&kClinoType, 0, "Unknown 0"},
        Case{&kTargetType, 0, "Unknown"}, Case{&kTargetType, 4, "RFIPrism"}, Case{&kTargetType, 5, "Unknown 5"},
        Case{&kAccuracyModel, 1, "Model2005"}, Case{&kAccuracyModel, 2, "Unknown 2"},
        Case{&kTriggerStatus, 1, "TriggerPressed"}, Case{&kTriggerStatus, 2, "Unknown 2"},
        Case{&kMeasStatus, 2, "SpeedExeeded"}, Case{&kMeasStatus, 5, "Unknown 5"},
        Case{&kCameraType, 6, "Optor_MR"}, Case{&kCameraType, 7, "Unknown 7"},
        Case{&kCameraIntegration, 0, "Unknow"}, Case{&kCameraIntegration, 3, "Unknown 3"},
        Case{&kCameraIntegration, 20, "Compact_Integrated"},
        Case{&kProbeType, 200, "ZoomArtifactTool"}, Case{&kProbeType, 6, "Unknown 6"},
        Case{&kTipType, 101, "ThreadSocket + Fixed"}, Case{&kTipType, 999, "Virtual Tip"},
        Case{&kTipType, 5, "Unknown 5"},
        Case{&kTipCompensationType, 2, "ShankEnabled"}, Case{&kTipCompensationType, 3, "Unknown 3"},
        Case{&kClearQueueType, 1, "ClearAll"}, Case{&kClearQueueType, 2, "Unknown 2"},
        Case{&kMeasurementMode, 11, "6DCircleCenter"}, Case{&kMeasurementMode, 12, "Unknown 12"},
        Case{&kWeatherMonitorStatus, 2, "ReadAndCalculateRefractions"},
        Case{&kWeatherMonitorStatus, 3, "Unknown 3"},
        Case{&kTrackerType, 15, "TrkGen4C"}, Case{&kTrackerType, 70, "TrkGen5A"},
        Case{&kTrackerType, 99, "NoSensor"}, Case{&kTrackerType, 16, "Unknown 16"},
        Case{&kSystemParameter, 0, "L_KeepLastPositionFlag"}, Case{&kSystemParameter, 59996, "LP_OnAxisATRActive"},
        Case{&kSystemParameter, 59997, "Unknown 59997"}, Case{&kSystemParameter, 59999, "LP_OneRawMeasurement"},
        Case{&kSystemParameter, 4, "Unknown 4"},
        Case{&kRotationStatus, 0, "F1 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0"},
        Case{&kRotationStatus, 65536, "F2 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0"},
        Case{&kRotationStatus, 0x7F, "F1 G0 UD0 LR0 | DNO F AR RMSBad LNO E1 S1"},
        Case{&kRotationStatus, (3 << 14) | (5 << 11) | (6 << 8), "F1 G3 UD5 LR6 | DOK NF AOK RMSOK LOK E0 S0"},
        // Bit 7 and bits 17 to 31 are not shown.
        Case{&kRotationStatus, static_cast<std::int32_t>(0xFFFE0080u), "F1 G0 UD0 LR0 | DOK NF AOK RMSOK LOK E0 S0"},
        Case{&kRotationStatus, -1, "F2 G3 UD7 LR7 | DNO F AR RMSBad LNO E1 S1"}));

// An entry dropped or added by accident can leave every sampled row passing, but it changes the
// size. A deliberate change to one of these tables has to update its count here too.
TEST(VocabularyTables, CountsOfNamedValues) {
  EXPECT_EQ(kResultStatus.values.size(), 113u);
  EXPECT_EQ(kStatusChange.values.size(), 80u);
  EXPECT_EQ(kSystemParameter.values.size(), 44u);
  EXPECT_EQ(kTrackerType.values.size(), 18u);
}

}  // namespace
}  // namespace kesto
