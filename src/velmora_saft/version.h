/*
 * Names the program: its version, supplied by the build as SAFT_VERSION, and description.
 */
#pragma once
#include <string_view>

namespace velmora_saft {

inline constexpr std::string_view VERSION = SAFT_VERSION;
inline constexpr std::string_view DESCRIPTION =
    "SAF-T Lumeris: verificarea și corectarea declarației D406 (SAF-T)";

}  // namespace velmora_saft
