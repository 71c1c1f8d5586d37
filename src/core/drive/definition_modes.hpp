#pragma once

#include <string_view>
#include <vector>

#include "drive/definition_reader.hpp"
#include "drive/drive_definition.hpp"

namespace zarn {

// One schedule, [[modes]] or [[braking_modes]] of the top table, every mode
// checked: its pulses (segments, comparison, angles), notes or hertz,
// amplitude, down_from, and its free carrier once every mode's range is known
// (a sweep runs to the next mode's from). A mode of fixed fundamental or free
// carrier takes its code from next_fixed_code, counting down across both schedules.
std::vector<ModeDefinition> read_modes(const TableReader& top, std::string_view key, double inv_divisor,
                                       ModeCode& next_fixed_code);

}  // namespace zarn
