/*
 * Defines the version text once, as a compile-time constant shared by its includers.
 */
#pragma once

#include <string_view>

namespace vorlo::vx {

inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace vorlo::vx
