/*
 * Turns a definition's text into a DriveDefinition, or into one line that says what is wrong and
 * where. load_drive_definition scans the text, parses it and hands the root table to read_drive,
 * which reads the sections in the order their checks depend on one another. A failed check throws
 * LoadFailure through all the readers, and the loader catches it and returns its text. Modes are
 * read before the inverter and the sound, because both of those look at the finished mode lists.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive/definition_bounds.hpp"
#include "drive/definition_limits.hpp"
#include "drive/definition_modes.hpp"
#include "drive/definition_prescan.hpp"
#include "drive/definition_reader.hpp"
#include "drive/definition_sound.hpp"
#include "drive/drive_definition.hpp"
#include "drive/printable.hpp"

namespace zarn {

namespace {

// [inverter]: a three-level leg has a carrier comparison or an angle
// pattern to put its half level in; a segments mode has neither.
void read_inverter(const TableReader& top, DriveDefinition& drive) {
  // Without the table, levels and three_level keep the defaults of DriveDefinition, and the loop
  // over the modes below still runs against them.
  if (top.has("inverter")) {
    const TableReader inverter(top.origin(), "inverter", KeyTable::kInverter, top.table("inverter"));
    inverter.check_keys();
    if (inverter.has("levels")) drive.levels = static_cast<std::int32_t>(inverter.integer("levels"));
    if (inverter.has("three_level")) {
      // levels is read first, so this sees the final count: three_level without levels = 3 is
      // refused, not ignored.
      if (drive.levels != 3) inverter.fail("three_level", "drives a three-level leg: give levels = 3");
      drive.three_level = static_cast<ThreeLevel>(inverter.choice("three_level"));
    }
  }
  // A definition without braking_modes has an empty list here, so the inner loop does not run and
  // the missing key is not asked for.
  for (const auto& [key, modes] : {std::pair{"modes", &drive.modes}, std::pair{"braking_modes", &drive.braking_modes}}) {
    for (std::size_t i = 0; i < modes->size(); ++i) {
      ModeDefinition& m = (*modes)[i];
      // Entry i of the list is taken to come from table i of the array, and that entry to be a
      // table. read_modes must have run and kept the order, or the keys would be read from the
      // wrong mode.
      const TableReader mode(top.origin(), std::string(key) + "[" + std::to_string(i) + "]", KeyTable::kMode,
                             *top.array(key)[i].as_table());
      // A mode's own three_level is optional and stands beside the drive's; it is set only when
      // the key is there, which lets the writer leave it out again.
      if (mode.has("three_level")) {
        if (drive.levels != 3) mode.fail("three_level", "drives a three-level leg: give [inverter] levels = 3");
        m.three_level = static_cast<ThreeLevel>(mode.choice("three_level"));
      }
      if (drive.levels == 3 && m.pwm == PwmModel::kSegments) {
        // Blames the key that chose the segments model: pwm if it was written, otherwise segments.
        mode.fail(mode.has("pwm") ? "pwm" : "segments",
                  "a three-level inverter's mode needs pwm = \"triangle\" or \"sawtooth\", or angles");
      }
    }
  }
}

// The order of the steps matters: the gain needs the lever, the top speed needs lever and speed,
// and the inverter, sound and reachability checks need the modes. A failure leaves by exception,
// so a half-filled drive is not returned.
DriveDefinition read_drive(const toml::table& root, std::string_view origin) {
  const TableReader top(origin, "", KeyTable::kTop, root);
  // Unknown keys are refused before any value is read, so a misspelt section is reported as
  // unknown with a suggestion rather than as missing.
  top.check_keys();
  // Any other value, of any type, is a format this build cannot read: the message says which it can.
  if (top.has("format") && !(top.node("format").as_integer() && top.node("format").as_integer()->get() == kDefinitionFormat)) {
    // A definition without a format key is accepted; the type is tested before the value, since
    // as_integer gives null for anything else.
    top.fail("format", "this build reads format " + std::to_string(kDefinitionFormat) + " only");
  }
  DriveDefinition drive;
  drive.name = top.text("name");
  drive.description = top.text("description");

  const TableReader lever(origin, "lever", KeyTable::kLever, top.table("lever"));
  lever.check_keys();
  drive.powering_notches = static_cast<int>(lever.integer("powering"));
  drive.braking_notches = static_cast<int>(lever.integer("braking"));
  drive.effort_per_notch = lever.number("effort_per_notch");
  // Index 0 of the row's choices is the signed square root and the writer uses the same 0 and 1,
  // so reordering the choices means changing both.
  drive.gain_law = lever.choice("gain") == 0 ? GainLaw::kSignedSqrt : GainLaw::kLinear;
  // The one extra position is neutral: 5 powering and 8 braking notches need 14 names.
  const auto positions = static_cast<std::size_t>(drive.powering_notches + drive.braking_notches + 1);
  if (lever.has("names")) {
    const toml::array& names = lever.array("names");
    if (names.size() != positions) {
      lever.fail("names", "must name all " + std::to_string(positions) + " positions, full power to full brake");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto* name = names[i].as_string();
      const std::string key = lever.qualified("names[" + std::to_string(i) + "]");
      // Elements of an array have no key row of their own, so type, length and control characters
      // are checked here by hand, under a path such as lever.names[3].
      if (name == nullptr || name->get().empty() || name->get().size() > kMaxNameBytes) {
        lever.fail_at(names[i].source(), key, "must be a name of 1 to " + std::to_string(kMaxNameBytes) + " bytes");
      }
      check_printable(lever, names[i], key, name->get());
      drive.notch_names.push_back(name->get());
    }
  } else {
    // Negative positions are power and positive ones brake, so running from -2 to 1 gives P2, P1,
    // N, B1, the same order as names given in the text.
    for (int p = drive.lever_min(); p <= drive.lever_max(); ++p) {
      // std::string("P") +: GCC 12's -Wrestrict misfires on a literal + a temporary string once inlined.
      drive.notch_names.push_back(p < 0   ? std::string("P") + std::to_string(-p)
                                  : p == 0 ? "N"
                                           : std::string("B") + std::to_string(p));
    }
  }
  // The loudest mix is 15000 times the gain: the largest |gain| must keep it in 16 bits.
  const double max_gain =
      std::max(std::abs(notch_gain(drive, drive.lever_min())), std::abs(notch_gain(drive, drive.lever_max())));
  // Written as a negated <= so that a NaN gain is refused too. The bound 32767 / 15000 is about
  // 2.184.
  if (!(max_gain <= kMaxGain)) {
    lever.fail("effort_per_notch", "the largest gain " + shortest(max_gain) +
                                       " would take the sound beyond 16 bits (at most 32767 / 15000, " + shortest(kMaxGain) + ")");
  }

  const TableReader speed(origin, "speed", KeyTable::kSpeed, top.table("speed"));
  speed.check_keys();
  drive.traction = speed.number("traction");
  drive.resistance_speed = speed.number("resistance_speed");
  drive.inv_resistance_speed = 1.0 / drive.resistance_speed;
  drive.step_scale = speed.number("step");
  // The product is the share of speed lost to resistance in a tick: traction 2, resistance_speed
  // 100 and step 1 give 0.02. The negated form refuses NaN as well.
  if (!(drive.traction * drive.inv_resistance_speed * drive.step_scale < 1)) {
    speed.fail("resistance_speed", "the resistance would take the whole speed away in one tick");
  }
  check_speed_limit(drive, speed);

  const TableReader display(origin, "display", KeyTable::kDisplay, top.table("display"));
  display.check_keys();
  drive.speed_unit = display.text("unit");
  drive.unit_per_speed = display.number("unit_per_speed");
  drive.speed_full_scale = display.number("speed_full_scale");
  drive.ramp_gain = display.number("ramp_gain");
  // The cast drops any fraction, so the bar's top is rounded down.
  drive.speed_bar_max = static_cast<std::int32_t>(drive.speed_full_scale * kSpeedBarPerSpeed);

  const TableReader modulation(origin, "modulation", KeyTable::kModulation, top.table("modulation"));
  modulation.check_keys();
  drive.full_modulation_speed = modulation.number("full_speed");
  drive.inv_full_modulation_speed = 1.0 / drive.full_modulation_speed;

  // A divisor of 0 records that there is no [notes] table; the writer leaves the table out on the
  // same value. The inverse stays 0 as well, which avoids dividing by it.
  drive.note_divisor = 0;
  double inv_divisor = 0;
  if (top.has("notes")) {
    const TableReader notes(origin, "notes", KeyTable::kNotes, top.table("notes"));
    notes.check_keys();
    drive.note_divisor = notes.number("divisor");
    inv_divisor = 1.0 / drive.note_divisor;
  }

  ModeCode next_fixed_code = 0;
  drive.modes = read_modes(top, "modes", inv_divisor, next_fixed_code);
  if (top.has("braking_modes")) {
    drive.braking_modes = read_modes(top, "braking_modes", inv_divisor, next_fixed_code);
  }

  // A segments mode that takes its modulation from full_speed must stay below 1 at any speed.
  const auto by_full_speed = [](const ModeDefinition& m) { return m.pwm == PwmModel::kSegments && m.amplitude.empty(); };
  // Braking modes count too, as either list may hold a segments mode without an amplitude of its
  // own.
  const bool needs_below_one = std::any_of(drive.modes.begin(), drive.modes.end(), by_full_speed) ||
                               std::any_of(drive.braking_modes.begin(), drive.braking_modes.end(), by_full_speed);
  const double fastest = top_speed(drive);
  // With a top speed of 120, a full_speed of 120 gives exactly 1 and is refused, while 125 gives
  // 0.96 and passes.
  if (needs_below_one && !(fastest * drive.inv_full_modulation_speed < 1)) {
    modulation.fail("full_speed", "the modulation would reach 1 at full power (top speed " + shortest(fastest) +
                                      "): full_speed must be above it, or give its segments modes an amplitude");
  }
  read_inverter(top, drive);
  read_sound(top, drive, fastest);
  // Runs last, on the finished drive, so earlier faults in the values are reported before a mode
  // that cannot be reached.
  check_modes_reachable(drive, drive.modes, top, "modes");
  if (top.has("braking_modes")) check_modes_reachable(drive, drive.braking_modes, top, "braking_modes");
  return drive;
}

// A string the parser met the end of its line or of the text inside: its
// message would name the line break as a control character, or the end.
bool string_left_open(std::string_view text, const toml::parse_error& error) {
  // This rests on the wording of toml++'s messages: if that changes, the test returns false and
  // the user gets the library's own reason instead.
  const std::string_view what = error.description();
  if (what.find("parsing string") == std::string_view::npos && what.find("parsing literal string") == std::string_view::npos) {
    return false;
  }
  if (what.find("end-of-file") != std::string_view::npos) return true;
  // The error's line, and whether its column stands past the line's last character.
  std::size_t start = 0;
  for (std::size_t line = 1; line < error.source().begin.line && start != std::string_view::npos; ++line) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos) return false;
  std::string_view rest = text.substr(start);
  // The last line has no line break, so find gives npos and min turns that into the rest of the
  // text.
  rest = rest.substr(0, std::min(rest.find('\n'), rest.size()));
  // With CRLF line ends the '\r' belongs to the line break and must not count as a character of
  // the line.
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  const auto characters = static_cast<std::size_t>(  // UTF-8: the bytes that begin a character
      std::count_if(rest.begin(), rest.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  // The line a = "xy has 7 characters, so an error at its line break stands at column 8 and the
  // string is open. An error at column 6 is inside the string and keeps the library's reason.
  return error.source().begin.column > characters;
}

}  // namespace

// The TOML library's reason quotes what it could not read: of a 1 MB token, its start.
constexpr std::size_t kShownDescriptionBytes = 200;

// Returns an empty string on success and the message otherwise. The drive is assigned only once
// read_drive has returned, so a refused definition leaves the caller's drive as it was.
std::string load_drive_definition(std::string_view text, std::string_view origin, DriveDefinition& drive) {
  // Before the parser, whose recursion a deep enough text overflows the stack with.
  if (const std::optional<TextPosition> deep = too_deep_nesting(text)) {
    return printable(origin) + ':' + std::to_string(deep->line) + ':' + std::to_string(deep->column) +
           ": nests deeper than " + std::to_string(kMaxDefinitionNesting) +
           " levels (tables and arrays open, with the dots of a key)";
  }
  if (const std::optional<SmallNumber> small = too_small_number(text)) {
    return printable(origin) + ':' + std::to_string(small->position.line) + ':' +
           std::to_string(small->position.column) + ": the number " + printable(shown(small->text)) +
           " is too small: give 0, or a number of 1e-300 or more in size";
  }
  // The result owns the tree that the TableReaders refer to, so it has to stay alive until
  // read_drive is done.
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    const auto [line, column] = std::pair{error.source().begin.line, error.source().begin.column};
    const std::string where = printable(origin) + ':' + std::to_string(line) + ':' + std::to_string(column) + ": ";
    // Asked first, because the library's own reason for an open string would mislead.
    if (string_left_open(text, error)) return where + "this string is not closed";
    return where + "does not parse: " + printable(shown(error.description(), kShownDescriptionBytes));
  }
  try {
    drive = read_drive(parsed.table(), origin);
  } catch (const LoadFailure& failure) {
    return failure.text;
  }
  return {};
}

}  // namespace zarn
