#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "drive/drive_definition.hpp"

namespace zarn {

// The drive's words as every front end shows them, from its definition. Each
// is a view of text that lives as long as the definition; an empty one for a
// position or mode the drive has not. Without a definition: the built-in's.

// The notches as the lever is labelled, full power to full brake: the
// built-in's P5 … P1 (lever -5 … -1), N, B1 … B6.
std::string_view notch_name(const DriveDefinition& drive, int position);

// A mode of the schedule by name, as it sounds while powering: the built-in's
// "async F4" … "async G5" by the note of its step, "sync 15 pulses" …
// "sync 3 pulses", "1 pulse". The first mode with that code.
std::string_view mode_name(const DriveDefinition& drive, ModeCode mode);

// The note an asynchronous tick sounds at a lever position (the built-in's
// "F4" … "G5", flats as ♭): its mode's own while powering, the unpowered one
// (G5) while coasting or braking. Empty where the fundamental is not a note.
std::string_view sounding_note(const DriveDefinition& drive, ModeCode mode, int notch_position);

// The mode as a tick at that lever position sounds it: the built-in's
// asynchronous ticks by the note they sound ("async G5" while coasting in any
// step). This is the name the pictures and the page show.
std::string_view sounding_mode_name(const DriveDefinition& drive, ModeCode mode, int notch_position);

// The same by the mode's entry (DriveTick::mode_index, see mode_entry): two
// entries with one code keep their own names. Empty for an entry or a lever
// position the drive has not.
std::string_view entry_sounding_name(const DriveDefinition& drive, std::size_t entry, int notch_position);

// A free carrier as the pictures name it beside its mode: "1050 Hz", a
// sweep "400 to 1600 Hz", steps by their first and last note or hertz
// ("C5 to C6"), a dither after it ("1200 Hz ± 20 %"). Empty for a locked one.
std::string carrier_text(const ModeDefinition& mode);

}  // namespace zarn
