/*
 * Looks up the words for a drive's lever positions, modes and carriers in its definition. Queries
 * that take a mode and a lever position first find the mode, by code or by entry index, then pick
 * its powering or unpowered text by the sign of the lever's effort. Except for carrier_text, which
 * builds a new string, the public functions return views into the definition's own strings, so the
 * definition must stay alive and unchanged while they are used. An unknown mode or a position off
 * the lever gives an empty view.
 */
#include "drive/drive_names.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "drive/drive_model.hpp"

namespace zarn {

namespace {

const ModeDefinition* find_mode(const DriveDefinition& drive, ModeCode code) {
  // The first match wins, and braking_modes is not searched: a code found only there gives null.
  // Those modes are reached by entry index instead.
  const auto found = std::find_if(drive.modes.begin(), drive.modes.end(),
                                  [code](const ModeDefinition& mode) { return mode.code == code; });
  return found == drive.modes.end() ? nullptr : &*found;
}

bool on_lever(const DriveDefinition& drive, int position) {
  return position >= drive.lever_min() && position <= drive.lever_max();
}

// A mode's name as a tick at the lever position sounds it; empty for no mode or no such position.
std::string_view sounding_name(const DriveDefinition& drive, const ModeDefinition* mode, int notch_position) {
  if (mode == nullptr || !on_lever(drive, notch_position)) return {};
  // At neutral the effort is 0, not above it, so coasting takes the unpowered name just as braking
  // does.
  return notch_effort(drive, notch_position) > 0 ? mode->powering_name : mode->unpowered_name;
}

// The shortest of `format`'s texts of `value` that reads back as it, by precision 0 to 17.
std::string shortest(const char* format, double value) {
  std::array<char, 48> text{};
  for (int precision = 0; precision <= 17; ++precision) {
    std::snprintf(text.data(), text.size(), format, precision, value);
    // For 0.5 with "%.*f", precision 0 prints "0", which does not read back, and precision 1
    // prints "0.5", which ends the loop.
    if (std::strtod(text.data(), nullptr) == value) break;
  }
  return text.data();
}

// Hertz as written in a definition: the shortest form that reads back, plain
// ("1050", "0.5") unless the exponent form is shorter, as std::to_chars
// chooses (which Emscripten's libc++ lacks for doubles).
std::string hertz(double hz) {
  const std::string plain = shortest("%.*f", hz);
  const std::string exponent = shortest("%.*e", hz);
  // 100000 becomes "1e+05", 5 characters against 6; 10000 ties at 5 and stays plain.
  return exponent.size() < plain.size() ? exponent : plain;
}

std::string note_or_hertz(const std::string& note, double hz, bool with_unit) {
  return note.empty() ? hertz(hz) + (with_unit ? " Hz" : "") : note;
}

}  // namespace

std::string carrier_text(const ModeDefinition& mode) {
  const CarrierDefinition& c = mode.carrier;
  std::string text;
  switch (c.law) {
    case CarrierLaw::kLocked:
      return {};
    case CarrierLaw::kConstant:
      text = note_or_hertz(c.note, c.hz, true);
      break;
    case CarrierLaw::kSweep:
      text = hertz(c.hz) + " to " + hertz(c.until_hz) + " Hz";
      break;
    case CarrierLaw::kSteps: {
      // Needs at least one step, as front and back of an empty vector are undefined.
      const CarrierStep& first = c.steps.front();
      const CarrierStep& last = c.steps.back();
      // Both ends must have a note, otherwise both are given in hertz, so that a range never mixes
      // the two.
      const bool notes = !first.note.empty() && !last.note.empty();
      text = c.steps.size() == 1 ? note_or_hertz(first.note, first.hz, true)
             : notes             ? first.note + " to " + last.note
                                 : hertz(first.hz) + " to " + hertz(last.hz) + " Hz";
      break;
    }
  }
  if (c.dither_percent > 0) text += " \u00b1 " + hertz(c.dither_percent) + " %";
  return text;
}

std::string_view notch_name(const DriveDefinition& drive, int position) {
  if (!on_lever(drive, position)) return {};
  // Names run from full power down, so lever_min is index 0: with lever_min -5, neutral is index
  // 5.
  return drive.notch_names[static_cast<std::size_t>(position - drive.lever_min())];
}

std::string_view mode_name(const DriveDefinition& drive, ModeCode mode) {
  const ModeDefinition* found = find_mode(drive, mode);
  return found == nullptr ? std::string_view{} : std::string_view(found->powering_name);
}

std::string_view sounding_note(const DriveDefinition& drive, ModeCode mode, int notch_position) {
  const ModeDefinition* found = find_mode(drive, mode);
  if (found == nullptr || !on_lever(drive, notch_position)) return {};
  return notch_effort(drive, notch_position) > 0 ? found->powering_note : found->unpowered_note;
}

std::string_view sounding_mode_name(const DriveDefinition& drive, ModeCode mode, int notch_position) {
  return sounding_name(drive, find_mode(drive, mode), notch_position);
}

std::string_view entry_sounding_name(const DriveDefinition& drive, std::size_t entry, int notch_position) {
  // The bound is checked before mode_entry is called, because that throws for an entry past the
  // last braking mode.
  return sounding_name(drive, entry < mode_entries(drive) ? &mode_entry(drive, entry) : nullptr, notch_position);
}

}  // namespace zarn
