#pragma once

#include "drive/definition_reader.hpp"
#include "drive/drive_definition.hpp"
#include "drive/toml.hpp"

namespace zarn {

// Reads [sound], [motor], [gear] and [cab] into the drive, whose lever,
// display and modes are read, and plans its sound; `fastest` is the drive's
// top_speed, which the modes' reader found already. Proves that the loudest
// sample any source and part can give fits in 16 bits.
void read_sound(const TableReader& top, DriveDefinition& drive, double fastest);

// Writes them back into the definition's root table, those the drive has.
void write_sound(const DriveDefinition& drive, toml::table& root);

}  // namespace zarn
