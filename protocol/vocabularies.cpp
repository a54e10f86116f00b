/*
 * Turns the numbers of the protocol into texts. Each table pairs values with texts in ascending
 * order, and the vocabularies further down wrap a table with a name and, for some, a text for
 * values outside the list. FindName takes a number to its text, first by trying it as an index and
 * then by binary search, while ValueText joins the pieces that ValueParts hands it. A new entry
 * must go in at its sorted place, because the search can miss entries of a table that is out of
 * order.
 */
#include "protocol/vocabularies.h"

#include <algorithm>

namespace kesto {
namespace {

// Values run from 0 without a gap, so FindName reaches each entry by index, without a search.
constexpr Name kTipStatusNames[] = {
    {0, "TipOK"},
    {1, "UnknownTip"},
    {2, "MultipleTipsAttached"},
};

// Starts at 1, not 0. FindName subtracts the first value, so 1 becomes index 0; a 0 is not listed
// and gives an empty text.
constexpr Name kTriggerCardTypeNames[] = {
    {1, "SingleTracker"},
};

// Value 2 minus the first value 1 is index 1, so a table that starts at 1 is still read directly.
constexpr Name kAdmTypeNames[] = {
    {1, "OrvaneADM"},
    {2, "OrvaneXDM"},
};

constexpr Name kAtrTypeNames[] = {
    {0, "None"},
    {1, "Orvane ATR Mk1"},
    {2, "Orvane ATR Mk2"},
};

// There is no entry for 0, so a 0 is an unlisted value here, unlike in the tables that name it
// "None" or "Unknown".
constexpr Name kClinoTypeNames[] = {
    {1, "ClinoA"},
    {2, "ClinoB"},
    {3, "ClinoCompact"},
};

constexpr Name kTargetTypeNames[] = {
    {0, "Unknown"},
    {1, "CornerCube"},
    {2, "CatsEye"},
    {3, "GlassPrism"},
    {4, "RFIPrism"},
};

constexpr Name kAccuracyModelNames[] = {
    {1, "Model2005"},
};

constexpr Name kTriggerStatusNames[] = {
    {0, "TriggerNotPressed"},
    {1, "TriggerPressed"},
};

// The first entry must stay {0, "AllOK"}: a static_assert below ties it to kAllOK. New values go
// after it.
constexpr Name kMeasStatusNames[] = {
    {0, "AllOK"},
    {1, "SpeedWarning"},
    {2, "SpeedExeeded"},
    {3, "PrismError"},
    {4, "TriggerTimeViolation"},
};

constexpr Name kCameraTypeNames[] = {
    {0, "None"},
    {1, "Optor1"},
    {2, "Optor2"},
    {3, "Optor3"},
    {4, "Optor4"},
    {5, "Optor_LR"},
    {6, "Optor_MR"},
};

// The jump from 2 to 20 makes 20 an index past the four entries, so FindName finds it by binary
// search.
constexpr Name kCameraIntegrationNames[] = {
    {0, "Unknow"},
    {1, "Classic"},
    {2, "OptorIntegrated"},
    {20, "Compact_Integrated"},
};

// Value 6 shows why FindName compares the entry it hits: index 6 exists but holds 100, so the
// entry is refused, the search finds no 6 either, and the result is empty.
constexpr Name kProbeTypeNames[] = {
    {0, "None"},
    {1, "Reflector"},
    {2, "Stylor"},
    {3, "Linor"},
    {4, "MachineControlProbe"},
    {5, "MultiFaceProbe"},
    {100, "OptorToTrackerTool"},
    {200, "ZoomArtifactTool"},
};

// Values 101 to 104 are 1 to 4 plus 100, with the same kinds behind a "ThreadSocket + " prefix: 2
// is "Scanner" and 102 is "ThreadSocket + Scanner". Keep both groups in step when adding a kind.
constexpr Name kTipTypeNames[] = {
    {0, "None"},
    {1, "Fixed"},
    {2, "Scanner"},
    {3, "TouchTrigger"},
    {4, "OpticalTrigger"},
    {101, "ThreadSocket + Fixed"},
    {102, "ThreadSocket + Scanner"},
    {103, "ThreadSocket + TouchTrigger"},
    {104, "ThreadSocket + OpticalTrigger"},
    {200, "Thread Tip"},
    {999, "Virtual Tip"},
};

constexpr Name kTipCompensationTypeNames[] = {
    {0, "Unknown"},
    {1, "TipOnly"},
    {2, "ShankEnabled"},
};

constexpr Name kClearQueueTypeNames[] = {
    {0, "ClearOwnOnly"},
    {1, "ClearAll"},
};

// The second half repeats the first with a "6D" prefix at a distance of 6: 3 is "Grid" and 9 is
// "6DGrid". The run has no gap, so each value is its own index.
constexpr Name kMeasurementModeNames[] = {
    {0, "Stationary"},
    {1, "ContinuousTime"},
    {2, "ContinuousDistance"},
    {3, "Grid"},
    {4, "SphereCenter"},
    {5, "CircleCenter"},
    {6, "6DStationary"},
    {7, "6DContinuousTime"},
    {8, "6DContinuousDistance"},
    {9, "6DGrid"},
    {10, "6DSphereCenter"},
    {11, "6DCircleCenter"},
};

constexpr Name kWeatherMonitorStatusNames[] = {
    {0, "NotConnected"},
    {1, "ReadOnly"},
    {2, "ReadAndCalculateRefractions"},
};

// Values 0 to 15 are their own indexes. 70 and 99 lie past the 18 entries and are found by search,
// while 16 hits the entry of 70, does not match and stays unlisted.
constexpr Name kTrackerTypeNames[] = {
    {0, "Undefined"},
    {1, "TrkGen1A"},
    {2, "TrkGen1B"},
    {3, "TrkGen2A"},
    {4, "TrkGen2B"},
    {5, "TrkGen2C"},
    {6, "TrkGen3A"},
    {7, "TrkGen3B"},
    {8, "TrkGen3C"},
    {9, "TrkGen3D"},
    {10, "TrkGen3E"},
    {11, "TrkGen3F"},
    {12, "TrkGen3G"},
    {13, "TrkGen4A"},
    {14, "TrkGen4B"},
    {15, "TrkGen4C"},
    {70, "TrkGen5A"},
    {99, "NoSensor"},
};

// Only 0 to 3 sit at their own index. Value 10 first hits the entry of 60, "QuickReleaseStatus",
// fails the comparison, and is then found by search at index 4. Without that comparison it would
// get the wrong text.
constexpr Name kSystemParameterNames[] = {
    {0, "L_KeepLastPositionFlag"},
    {1, "L_WeatherMonitorSetting"},
    {2, "L_ShowAll6DMeasurements"},
    {3, "L_LaserPointerCaptureBeam"},
    {10, "L_DisplayReflectorPosition"},
    {50, "L_ProbeConfig_Button"},
    {51, "L_ProbeConfig_ButtonEvent"},
    {52, "L_ProbeConfig_Tip"},
    {53, "L_ProbeConfig_SoundVolume"},
    {54, "L_ProbeConfig_PowerOffTime"},
    {60, "QuickReleaseStatus"},
    {200, "L_TcpCommandQueueSize"},
    {300, "D_SystemMax6DDataRate"},
    {400, "TcpDataPacketRate"},
    {410, "LP_BeamCatchFunctionAvailable"},
    {411, "LP_BeamCatchFunctionActive"},
    {450, "KV_SP_BeamCatchMode"},
    {1000, "D_TemperatureThreshold"},
    {1001, "D_PressureThreshold"},
    {1002, "D_HumidityThreshold"},
    {1100, "D_SystemLongest3DDistanceIFM"},
    {1101, "D_SystemLongest3DDistanceADM"},
    {1102, "D_SystemLongest6DDistance"},
    {5000, "LP_CompactControllerBatteryStatus"},
    {5001, "LP_CompactSensorBatteryStatus"},
    {5002, "LP_CompactInclinationSensorState"},
    {50000, "LP_MeasurementStatus"},
    {50001, "LP_RawContinuousProbeCorrection"},
    {50050, "LP_SpecialSystemBehaviour"},
    {50060, "LP_DisablePinkStatus"},
    {50100, "LP_IgnoreCompensationFlagCheck"},
    {50101, "LP_LockAsReflectorOnProbe"},
    {50210, "LP_StartDistanceInformation"},
    {50211, "D_ADMGlasReflectorOffset"},
    {50500, "LP_TrackerHeadIsMoving"},
    {50600, "LP_IsInVideoPosition"},
    {59900, "KV_SPP_SetSystemTime"},
    {59992, "KV_SPP_AdmCompensationActive"},
    {59993, "KV_SPP_VideoWithATR"},
    {59994, "KV_SPP_FullSpeedDance"},
    {59995, "LP_CompensationMode"},
    {59996, "LP_OnAxisATRActive"},
    {59998, "LP_PowerDownSensor"},
    {59999, "LP_OneRawMeasurement"},
};

// Runs without a gap up to 33 and then skips 34, so later entries no longer stand at the index of
// their value: 35 is at index 34 and is found by search, while 34 itself gives an empty text. The
// numbered texts follow a pattern: "OutOfRangeOK" for parameter n is 9 + 2n and "NOK" is one more,
// so parameter 3 has 15 and 16. "WrongParameter" n is 3 + n up to 7 and 39 + n from 8 to 16.
constexpr Name kResultStatusNames[] = {
    {0, "AllOK"},
    {1, "ServerBusy"},
    {2, "NotImplemented"},
    {3, "WrongParameter"},
    {4, "WrongParameter1"},
    {5, "WrongParameter2"},
    {6, "WrongParameter3"},
    {7, "WrongParameter4"},
    {8, "WrongParameter5"},
    {9, "WrongParameter6"},
    {10, "WrongParameter7"},
    {11, "Parameter1OutOfRangeOK"},
    {12, "Parameter1OutOfRangeNOK"},
    {13, "Parameter2OutOfRangeOK"},
    {14, "Parameter2OutOfRangeNOK"},
    {15, "Parameter3OutOfRangeOK"},
    {16, "Parameter3OutOfRangeNOK"},
    {17, "Parameter4OutOfRangeOK"},
    {18, "Parameter4OutOfRangeNOK"},
    {19, "Parameter5OutOfRangeOK"},
    {20, "Parameter5OutOfRangeNOK"},
    {21, "Parameter6OutOfRangeOK"},
    {22, "Parameter6OutOfRangeNOK"},
    {23, "WrongCurrentReflector"},
    {24, "NoCircleCenterFound"},
    {25, "NoSphereCenterFound"},
    {26, "NoTPFound"},
    {27, "NoWeathermonitorFound"},
    {28, "NoLastMeasuredPoint"},
    {29, "NoVideoCamera"},
    {30, "NoAdm"},
    {31, "NoClino"},
    {32, "WrongTPFirmware"},
    {33, "DataBaseNotFound"},
    {35, "UsageConflict"},
    {36, "Unknown"},
    {37, "NoDistanceSet"},
    {38, "NoTrackerConnected"},
    {39, "TrackerNotInitialized"},
    {40, "ModuleNotStarted"},
    {41, "ModuleTimedOut"},
    {42, "ErrorReadingModuleDb"},
    {43, "ErrorWritingModuleDb"},
    {44, "NotInCameraPosition"},
    {45, "TPHasServiceFirmware"},
    {46, "TPExternalControl"},
    {47, "WrongParameter8"},
    {48, "WrongParameter9"},
    {49, "WrongParameter10"},
    {50, "WrongParameter11"},
    {51, "WrongParameter12"},
    {52, "WrongParameter13"},
    {53, "WrongParameter14"},
    {54, "WrongParameter15"},
    {55, "WrongParameter16"},
    {56, "NoSuchCompensation"},
    {57, "MeteoDataOutOfRange"},
    {58, "InCompensationMode"},
    {59, "InternalProcessActive"},
    {64, "ParameterImportFromProbeFailed"},
    {65, "ParameterExportToProbeFailed"},
    {66, "TrkCompMeasCameraMismatch"},
    {67, "NoMeasurementCamera"},
    {68, "NoActiveMeasurementCamera"},
    {69, "NoMeasurementCamerasInDb"},
    {70, "NoCameraToTrackerCompSet"},
    {71, "NoCameraToTrackerCompInDb"},
    {72, "ProblemStoringCameraToTrackerFactorySet"},
    {73, "ProblemWithCameraInternalCalibration"},
    {74, "CommunicationWithMeasurementCameraFailed"},
    {75, "NoMeasurementProbe"},
    {76, "NoActiveMeasurementProbe"},
    {77, "NoMeasurementProbesInDb"},
    {78, "NoMeasurementProbeCompSet"},
    {79, "NoMeasurementProbeCompInDb"},
    {80, "ProblemStoringProbeFactorySet"},
    {81, "WrongActiveMeasurementProbeCompInDb"},
    {82, "CommunicationWithMeasurementProbeFailed"},
    {83, "NoMeasurementTip"},
    {84, "NoActiveMeasurementTip"},
    {85, "NoMeasurementTipsInDb"},
    {86, "NoMeasurementTipCompInDb"},
    {87, "NoMeasurementTipCompSet"},
    {88, "ProblemStoringTipAssembly"},
    {89, "ProblemReadingCompensationDb"},
    {90, "NoDataToImport"},
    {91, "ProblemSettingTriggerSource"},
    {92, "6DModeNotAllowed"},
    {93, "Bad6DResult"},
    {94, "NoTemperatureFromWM"},
    {95, "NoPressureFromWM"},
    {96, "NoHumidityFromWM"},
    {97, "6DMeasurementFace2NotAllowed"},
    {98, "InvalidInputData"},
    {99, "NoTriggerBoard"},
    {701, "Beam Broken"},
    {10001, "NoMeasurementShankCompSet"},
    {10002, "NoValidADMCompensation"},
    {10003, "PressureSensorProblem"},
    {10004, "MeasurementStatusNotReady"},
    {10005, "XDMStartUpBusy"},
    {10006, "InvalidTipAdapter"},
    {10007, "NoAtr"},
    {10008, "KV_RS_NoOVC"},
    {10009, "KV_RS_NoStationaryResult"},
    {10010, "KV_RS_SensorNotLeveled"},
    {10011, "KV_RS_MultiConnectionsNotAllowed"},
    {10012, "KV_RS_SensorNotWarmedUp"},
    {10013, "KV_RS_SensorNotStable"},
    {10014, "KV_RS_SystemNotReadyForMeasurement"},
    {10015, "KV_RS_CommunicationWithSensorFailed"},
    {10016, "KV_RS_No_Sensor_Battery"},
    {10018, "KV_RS_WarmedUpStateReached"},
};

// Values 0 to 45 are their own indexes; the rest are reached by search. The events of probe button
// b start at 100 + 10b: down, up, then double click. Button 3 therefore has 130, 131 and 132. The
// run from 140 goes on past button 4 with other events, so a fifth button could not follow the
// pattern without clashing from 150 on with 151 and 152.
constexpr Name kStatusChangeNames[] = {
    {0, "KV_SSC_DistanceSet"},
    {1, "KV_SSC_LaserWarmedUp"},
    {2, "KV_SSC_EnvironmentParamsChanged"},
    {3, "KV_SSC_RefractionParamsChanged"},
    {4, "KV_SSC_SearchParamsChanged"},
    {5, "KV_SSC_AdmParamsChanged"},
    {6, "KV_SSC_UnitsChanged"},
    {7, "KV_SSC_ReflectorChanged"},
    {8, "KV_SSC_SystemSettingsChanged"},
    {9, "KV_SSC_TemperatureRangeChanged"},
    {10, "KV_SSC_CameraParamsChanged"},
    {11, "KV_SSC_CompensationChanged"},
    {12, "KV_SSC_CoordinateSystemTypeChanged"},
    {13, "KV_SSC_BoxRegionParamsChanged"},
    {14, "KV_SSC_SphereRegionParamsChanged"},
    {15, "KV_SSC_StationOrientationParamsChanged"},
    {16, "KV_SSC_TransformationParamsChanged"},
    {17, "KV_SSC_MeasurementModeChanged"},
    {18, "KV_SSC_StationaryModeParamsChanged"},
    {19, "KV_SSC_ContinuousTimeModeParamsChanged"},
    {20, "KV_SSC_ContinuousDistanceModeParamsChanged"},
    {21, "KV_SSC_GridModeParamsChanged"},
    {22, "KV_SSC_CircleCenterModeParamsChanged"},
    {23, "KV_SSC_SphereCenterModeParamsChanged"},
    {24, "KV_SSC_StatisticModeChanged"},
    {25, "KV_SSC_MeasStatus_NotReady"},
    {26, "KV_SSC_MeasStatus_Busy"},
    {27, "KV_SSC_MeasStatus_Ready"},
    {28, "KV_SSC_MeasurementCountReached"},
    {29, "KV_SSC_TriggerSourceChanged"},
    {30, "KV_SSC_IsFace1"},
    {31, "KV_SSC_IsFace2"},
    {32, "KV_SSC_ExternalControlActive"},
    {33, "KV_SSC_ServiceSoftwareActive"},
    {34, "KV_SSC_MeasurementCameraChanged"},
    {35, "KV_SSC_MeasurementCameraModeChanged"},
    {36, "KV_SSC_ProbeChanged"},
    {37, "KV_SSC_TipChanged"},
    {38, "KV_SSC_OptorToTrackerCompensationChanged"},
    {39, "KV_SSC_ProbeCompensationChanged"},
    {40, "KV_SSC_TipToProbeCompensationChanged"},
    {41, "KV_SSC_ExternTriggerParamsChanged"},
    {42, "KV_SSC_OptorToTrackerCompensationDeleted"},
    {43, "KV_SSC_MeasurementProbeCompensationDeleted"},
    {44, "KV_SSC_MeasurementTipCompensationDeleted"},
    {45, "KV_SSC_ManyMechanicalCompensationsInDB"},
    {99, "KV_SSC_MeasStatus_6DStatusInvalid"},
    {100, "KV_SSC_MeasurementProbeButtonDown"},
    {101, "KV_SSC_MeasurementProbeButtonUp"},
    {102, "KV_SSC_ExternalTriggerEvent"},
    {103, "KV_SSC_ExternalTriggerStartEvent"},
    {104, "KV_SSC_ExternalTriggerStopEvent"},
    {110, "KV_SSC_ProbeButton1Down"},
    {111, "KV_SSC_ProbeButton1Up"},
    {112, "KV_SSC_ProbeButton1DoubleClick"},
    {120, "KV_SSC_ProbeButton2Down"},
    {121, "KV_SSC_ProbeButton2Up"},
    {122, "KV_SSC_ProbeButton2DoubleClick"},
    {130, "KV_SSC_ProbeButton3Down"},
    {131, "KV_SSC_ProbeButton3Up"},
    {132, "KV_SSC_ProbeButton3DoubleClick"},
    {140, "KV_SSC_ProbeButton4Down"},
    {141, "KV_SSC_ProbeButton4Up"},
    {142, "KV_SSC_ProbeButton4DoubleClick"},
    {143, "KV_SSC_QuickReleaseOpend"},
    {144, "KV_SSC_QuickReleaseClosed"},
    {145, "KV_SSC_LaserReachingLimit"},
    {146, "KV_SSC_LaserNotStabilized"},
    {151, "KV_SCC_InitializationStatusChanged"},
    {152, "KV_SCC_TiltSensorStatusChanged"},
    {800, "KV_SSC_CompensationModeStart"},
    {801, "KV_SSC_CompensationModeEnd"},
    {820, "KV_SSC_BasisFilesImported"},
    {850, "KV_SSC_SensorDetected"},
    {851, "KV_SSC_SensorDisconnected"},
    {852, "KV_SSC_CompensatorStatusChanged"},
    {853, "KV_SSC_BatteryStatusChanged"},
    {997, "KV_SSC_TPConnectionClosing"},
    {998, "KV_SSC_ServerClosing"},
    {999, "KV_SSC_ServerStarted"},
};

// Lists 0 alone. The text "True" is not an entry but is given to kBoolean beside the table, so
// FindName on this table returns an empty text for 1.
constexpr Name kBooleanNames[] = {{0, "False"}};

// The rotation status of a six-degree-of-freedom result: face, the number
// parts and seven single bits. Bit 7 and bits 17 to 31 are not shown.
constexpr FlagBit kRotationStatusBits[] = {
    {"Face2", 16, 1, "F2", "F1"},
    {"G", 14, 2, " G", ""},
    {"UD", 11, 3, " UD", ""},
    {"LR", 8, 3, " LR", " |"},
    {"DNO", 6, 1, " DNO", " DOK"},
    {"F", 5, 1, " F", " NF"},
    {"AR", 4, 1, " AR", " AOK"},
    {"RMSBad", 3, 1, " RMSBad", " RMSOK"},
    {"LNO", 2, 1, " LNO", " LOK"},
    {"E1", 1, 1, " E1", " E0"},
    {"S1", 0, 1, " S1", " S0"},
};

}  // namespace

// Written out member by member because it needs the Boolean form. That form also keeps
// Framing::NamesListedValues from treating a value other than 0 as unlisted.
constexpr Vocabulary kBoolean{"Boolean", kBooleanNames, "True", VocabularyForm::Boolean, {}};
// The blank at the end of the text matters: ValueText puts nothing between the pieces it joins, so
// without it a number that follows would run into the word.
constexpr Vocabulary kResultStatus = Table("ResultStatus", kResultStatusNames, "Error Number ");
// Has its own text for values outside the list, again ending in a blank to keep a following number
// apart.
constexpr Vocabulary kStatusChange = Table("StatusChange", kStatusChangeNames, "Unknown SystemStatus changed ");
// Built from bit fields instead of a list of values, because one number carries several facts at
// once. The fields do not overlap: UD, for example, takes bits 11 to 13, so 0x1800 holds a UD of 3
// and leaves the other fields at 0.
constexpr Vocabulary kRotationStatus = FlagWord("RotationStatus", kRotationStatusBits);
// A constexpr variable is private to its source file unless an earlier declaration makes it
// extern, so a vocabulary used elsewhere needs such a declaration in the header. This one and
// others below pass no text for unlisted values and leave that to Table.
constexpr Vocabulary kTipStatus = Table("TipStatus", kTipStatusNames);
constexpr Vocabulary kTriggerCardType = Table("TriggerCardType", kTriggerCardTypeNames);
constexpr Vocabulary kAdmType = Table("AdmType", kAdmTypeNames);
constexpr Vocabulary kAtrType = Table("AtrType", kAtrTypeNames);
constexpr Vocabulary kClinoType = Table("ClinoType", kClinoTypeNames);
constexpr Vocabulary kTargetType = Table("TargetType", kTargetTypeNames);
constexpr Vocabulary kAccuracyModel = Table("AccuracyModel", kAccuracyModelNames);
constexpr Vocabulary kTriggerStatus = Table("TriggerStatus", kTriggerStatusNames);
constexpr Vocabulary kMeasStatus = Table("MeasStatus", kMeasStatusNames);
// These two checks stop the build if the first entry of either status table is moved, renumbered
// or renamed, so that kAllOK and the text "AllOK" keep meaning the same thing. They look at index
// 0 only; the order of the remaining entries is not checked here.
static_assert(kResultStatusNames[0].value == kAllOK && kResultStatusNames[0].text == "AllOK");
static_assert(kMeasStatusNames[0].value == kAllOK && kMeasStatusNames[0].text == "AllOK");
constexpr Vocabulary kCameraType = Table("CameraType", kCameraTypeNames);
constexpr Vocabulary kCameraIntegration = Table("CameraIntegration", kCameraIntegrationNames);
constexpr Vocabulary kProbeType = Table("ProbeType", kProbeTypeNames);
constexpr Vocabulary kTipType = Table("TipType", kTipTypeNames);
constexpr Vocabulary kTipCompensationType = Table("TipCompensationType", kTipCompensationTypeNames);
constexpr Vocabulary kClearQueueType = Table("ClearQueueType", kClearQueueTypeNames);
constexpr Vocabulary kMeasurementMode = Table("MeasurementMode", kMeasurementModeNames);
constexpr Vocabulary kWeatherMonitorStatus = Table("WeatherMonitorStatus", kWeatherMonitorStatusNames);
constexpr Vocabulary kTrackerType = Table("TrackerType", kTrackerTypeNames);
// The name in quotes is separate from the variable's name, so renaming one does not change the
// other.
constexpr Vocabulary kSystemParameter = Table("SystemParameter", kSystemParameterNames);

// Returns a view of the table's own text, without a copy, or an empty view when the value is not
// listed. Framing::NamesListedValues takes empty to mean unlisted, so an entry with an empty text
// would count as missing. The table must be in ascending order; an empty table is allowed and
// finds nothing.
std::string_view FindName(std::span<const Name> table, std::int32_t value) {
  // Most tables number their values 0, 1, 2, ... or from some first value
  // on without a gap: then the value is its own index.
  if (!table.empty()) {
    // The subtraction is done in 64 bits so that no pair of 32-bit values overflows. A value below
    // the first entry turns negative and, made unsigned, becomes huge: 0 in a table starting at 1
    // gives 2^64 - 1. One comparison with the size then rejects both ends.
    const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(value) - table.front().value);
    // The index is only a guess, since a gap before it shifts the entries; the comparison confirms
    // it, and a miss goes on to the search.
    if (index < table.size() && table[index].value == value) return table[index].text;
  }
  // Handles tables with gaps. The search yields the first entry not below `value`, which can be a
  // larger one or the end, so both cases are tested before the text is used.
  auto it = std::lower_bound(table.begin(), table.end(), value,
                             [](const Name& entry, std::int32_t v) { return entry.value < v; });
  if (it != table.end() && it->value == value) return it->text;
  return {};
}

// Builds a string of its own, so the result does not depend on the vocabulary's lifetime. Use
// FindName where a listed text is enough and no allocation is wanted.
std::string ValueText(const Vocabulary& vocabulary, std::int32_t value) {
  std::string out;
  // ValueParts decides which pieces a value has; the two callbacks only append them in the order
  // they arrive, texts as they are and numbers in plain decimal with a minus sign when negative.
  // Both write to `out` by reference, so the pieces must be delivered before the call returns.
  ValueParts(
      vocabulary, value, [&](std::string_view text) { out += text; },
      [&](std::int64_t number) { out += std::to_string(number); });
  return out;
}

}  // namespace kesto
