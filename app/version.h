/*
 * Gives the program's name and version one definition for all includers.
 */
#pragma once
namespace kesto {
inline constexpr const char* kProgramName = "kesto-analyzer";
inline constexpr const char* kVersion = "2.1.15";
}  // namespace kesto
