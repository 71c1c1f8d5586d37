/*
 * Holds the single list of keys a drive definition may contain, and the types its rows are written
 * in. A row joins the limits of a value with the words the docs print for it, so that a changed
 * limit changes the messages and the docs together. Rows are looked up by table and name, because
 * one name, such as hz or seed, can stand in several tables with limits of its own in each. The
 * list is a compile-time constant, so the functions at the end need no setup and no order of
 * calls.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "drive/definition_limits.hpp"
#include "synth/sound_chain.hpp"

namespace zarn {

// Every key a definition may hold, written once: the loader checks a value
// against its row, the writer writes the rows' names, and the docs' key
// tables are printed from it (key_table_markdown, compared with
// docs/drive-definitions.md by the tests). A new key is one row here and its
// reading in definition_schema.cpp.

// The table a key stands in.
enum class KeyTable : std::uint8_t {
  // The root of the file. Apart from format, name and description its rows are the tables and
  // arrays whose own keys stand under the values below.
  kTop,
  // Both notch counts start at 1, so each lever has a powering side, neutral and a braking side:
  // powering 5 and braking 6 give positions -5 to 6, 12 in all.
  kLever,
  // Traction and resistance cancel near gain × resistance_speed, which is why speed_limit is that
  // product taken at full power. The bound on the three values' ratio cannot be put in one row's
  // range, so it stands in words.
  kSpeed,
  // All four keys are required, even the unit: an empty string is a valid unit, a missing key is
  // not.
  kDisplay,
  // A single key: with full_speed 160, a speed of 40 gives a modulation of 0.25. A mode's
  // amplitude takes its place in that mode.
  kModulation,
  // The table may be left out, but one that is there must give its divisor. With 21 segments and a
  // divisor of 42, a note of 440 Hz gives a carrier of 21 × 440 / 42 = 220 Hz.
  kNotes,
  // Entries of braking_modes use these rows too. Only name and from are required; the other keys
  // depend on the kind of mode, and the rows' words say which exclude each other.
  kMode,         // each of [[modes]]
  // Each row is optional by itself, because hz, note, sweep and steps are different ways to give
  // the same frequency.
  kCarrier,      // a mode's carrier
  // Only from is required by its row; the frequency comes as hz or as note, not both.
  kCarrierStep,  // each of a carrier's steps
  // One key, whose three values fill all the slots a row has for choices.
  kSound,        // what is heard
  // Resistance and inductance are required once the table is there, the other two have defaults.
  // At 1500 volts and 2 ohms the current's full scale is 2/3 × 1500 / 2 = 500 amperes.
  kMotor,
  // Both keys are required once the table is there. The tone's upper limit depends on the drive's
  // top speed, so no fixed range can hold it and the row says it in words.
  kGear,
  // Each key is optional, so the low-pass and the rolling noise can be used one without the other;
  // the seed matters only with the noise.
  kCab,
  // Both keys are optional. three_level is also a key of a mode, where it replaces this table's
  // scheme for that mode alone.
  kInverter,
};

// The type decides how a row's other fields are read: what the range measures, whether the choices
// count, and which words limit_words and range_message build. A new type needs its case in the
// switches of definition_keys.cpp, or its docs cells come out empty.
enum class KeyType : std::uint8_t {
  // Bytes are not letters: in UTF-8 an é takes two, so a name with accents reaches its limit
  // sooner.
  kText,     // a string; the range counts its bytes
  // The docs' limits for a choice come from the list of values alone; a range given in such a row,
  // as for pwm, is not printed.
  kChoice,   // one of the row's choices
  // The limits are still doubles, exact for whole numbers up to 2^53. The seeds' upper limit lies
  // beyond that and is rounded up to 2^63.
  kInteger,  // a whole number within the range
  // Where the range has no upper end, the message and the docs add that the number must be finite.
  kNumber,   // an integer or a float within the range, never NaN
  // Its range and choices have no words in the docs; what limits a table goes into `also`.
  kTable,
  // The range counts entries, not their values. Left at its default, it says nothing about the
  // length.
  kArray,
};

// Where a number may lie. An unbounded end is infinite: "positive" is
// (0, inf), and a finite number is required either way.
struct KeyRange {
  // The defaults leave both ends open, so an empty {} in a row holds each finite number. Rows fill
  // these four fields by position: low, high, low_included, high_included.
  double low = -std::numeric_limits<double>::infinity();
  // Infinity here is the sign for "no upper limit" that the wording functions test for; a very
  // large number instead would be printed as a real limit.
  double high = std::numeric_limits<double>::infinity();
  // False shuts out the low end itself. With a low of 0 that is what makes a range read as
  // "positive" or "above 0".
  bool low_included = true;
  // False is for limits such as the carrier's, where 11025 itself is already too much and the
  // words become "up to below". With an infinite high it makes no difference.
  bool high_included = true;

  // True when the value lies between both ends and is finite. With 0 excluded as the low end, 0
  // fails and 0.001 passes; with 11025 excluded as the high end, 11024.9 passes and 11025 fails.
  bool holds(double v) const {
    // The last term is the test for a finite value: infinity minus infinity is NaN, which equals
    // nothing, so infinity fails even where high is infinite and included. NaN already fails the
    // comparisons. A build option that lets the compiler assume finite numbers could remove this
    // term.
    return (low_included ? v >= low : v > low) && (high_included ? v <= high : v < high) && v - v == 0;
  }
};

// Short name for the rows and the two ranges below; use it wherever a number has no upper limit.
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// For factors and rates where 0 would make no sense, such as a divisor. The high end counts as
// included, yet infinity is still refused by holds.
inline constexpr KeyRange kPositive{0, kInf, false, true};
// For values where 0 has a meaning of its own, such as from: the first mode must start at speed 0.
inline constexpr KeyRange kZeroOrMore{0, kInf, true, true};

// One key's row. It is a plain aggregate, and the rows give the fields by position, so moving a
// field or putting one in the middle shifts the values of every row; one added at the end is empty
// in the rows that do not name it. The text fields are views that own nothing, so they must point
// at text that outlives the list, as string literals do.
struct KeySpec {
  // Together with the name this identifies the row. A pair must stand only once: find_key returns
  // the first match and would never reach a second.
  KeyTable table;
  // Compared letter for letter with the name in the file, so case counts. nearest_key offers this
  // same text as its suggestion.
  std::string_view name;
  // Must fit the range and choices given after it, as nothing in the row's type checks that they
  // belong together.
  KeyType type;
  // True means only that this row does not demand the key. For alternatives, such as hz and note,
  // the rule that links them is in `also`. The docs table does not print this flag, so a key that
  // may be left out should say "optional" in its meaning.
  bool optional;
  // It covers one value by itself. Limits that depend on other keys or on the speed reached need a
  // check of their own, as the fundamental's do in check_modes_reachable.
  KeyRange range;                          // a number's, an integer's, a text's bytes, an array's length
  // Slots a row does not need stay empty and are skipped in the docs. A fourth choice for a key
  // means a larger array here.
  std::array<std::string_view, 3> choices; // a kChoice's values, the first the default
  // Replaces the type's plain word in the docs whenever it is not empty, on a number as well:
  // amplitude uses it to say that an array is also possible.
  std::string_view shape;                  // the docs' type for a table or an array
  // Printed as one cell of a Markdown table: a line break would end the row, and a bar must be
  // written with a backslash before it, as effort_per_notch does.
  std::string_view meaning;
  // Put after the limits with a semicolon, or alone where there are none. It is text only:
  // range_message leaves it out, and a rule written here holds only if code elsewhere checks it.
  std::string_view also;                   // what the range cannot say, for the docs
};

// The array's length is taken from the rows, so adding one needs no count changed. Within a table
// the order is the order of the docs, and the earlier row wins when two names are equally near a
// mistyped one; between tables the order has no effect. As an example of a row at work, levels has
// the range 2 to 3, so a 4 is answered "must be from 2 to 3", and its docs cell reads "from 2 to
// 3" followed by the rule about the modes.
inline constexpr std::array kDefinitionKeys{
    // Top level.
    KeySpec{KeyTable::kTop, "format", KeyType::kInteger, true, {1, kDefinitionFormat}, {}, {},
            "optional (default 1): the definition language's format. A file that loads keeps loading, with the "
            "same sound, in every later release",
            "the only format this build reads"},
    KeySpec{KeyTable::kTop, "name", KeyType::kText, false, {1, kMaxNameBytes}, {}, {},
            "the drive's name, shown by every front end", "no control characters"},
    KeySpec{KeyTable::kTop, "description", KeyType::kText, false, {0, kMaxDescriptionBytes}, {}, {},
            "one line about it", "no control characters"},
    KeySpec{KeyTable::kTop, "lever", KeyType::kTable, false, {}, {}, "table", "the lever: `[lever]` below", ""},
    KeySpec{KeyTable::kTop, "speed", KeyType::kTable, false, {}, {}, "table", "the speed law: `[speed]` below", ""},
    KeySpec{KeyTable::kTop, "display", KeyType::kTable, false, {}, {}, "table",
            "how the speed is shown: `[display]` below", ""},
    KeySpec{KeyTable::kTop, "modulation", KeyType::kTable, false, {}, {}, "table",
            "the pulses' width: `[modulation]` below", ""},
    KeySpec{KeyTable::kTop, "notes", KeyType::kTable, true, {}, {}, "table",
            "optional: how a note becomes a fundamental: `[notes]` below", ""},
    KeySpec{KeyTable::kTop, "modes", KeyType::kArray, false, {1, kMaxModes}, {}, "array of tables",
            "the inverter's schedule: `[[modes]]` below", ""},
    KeySpec{KeyTable::kTop, "braking_modes", KeyType::kArray, true, {1, kMaxModes}, {}, "array of tables",
            "optional: the schedule while the lever brakes, the same keys as `[[modes]]` with thresholds of its own; "
            "without it braking uses `[[modes]]`",
            ""},
    KeySpec{KeyTable::kTop, "sound", KeyType::kTable, true, {}, {}, "table",
            "optional: what is heard: `[sound]` below", ""},
    KeySpec{KeyTable::kTop, "motor", KeyType::kTable, true, {}, {}, "table",
            "optional: the motor the legs drive: `[motor]` below", ""},
    KeySpec{KeyTable::kTop, "gear", KeyType::kTable, true, {}, {}, "table",
            "optional: the gear's tone: `[gear]` below", ""},
    KeySpec{KeyTable::kTop, "cab", KeyType::kTable, true, {}, {}, "table",
            "optional: the car body around it: `[cab]` below", ""},
    KeySpec{KeyTable::kTop, "inverter", KeyType::kTable, true, {}, {}, "table",
            "optional: the inverter's legs: `[inverter]` below", ""},

    // [lever]
    KeySpec{KeyTable::kLever, "powering", KeyType::kInteger, false, {1, kMaxNotches}, {}, {},
            "powering notches: lever positions −powering … −1, full power at the top", ""},
    KeySpec{KeyTable::kLever, "braking", KeyType::kInteger, false, {1, kMaxNotches}, {}, {},
            "braking notches: positions 1 … braking, full brake at the bottom", ""},
    KeySpec{KeyTable::kLever, "effort_per_notch", KeyType::kNumber, false, kPositive, {}, {},
            "position p has effort (−p) × this",
            "the largest \\|gain\\| at most 32767 / 15000 (2.184466666666667), so that the loudest sample fits in "
            "16 bits"},
    KeySpec{KeyTable::kLever, "gain", KeyType::kChoice, false, {}, {"signed-sqrt", "linear"}, {},
            "`\"signed-sqrt\"`: gain ±√\\|effort\\|; `\"linear\"`: gain = effort", ""},
    KeySpec{KeyTable::kLever, "names", KeyType::kArray, true, {}, {}, "array of strings",
            "optional: every position's name, full power to full brake (default `P<n>`, `N`, `B<n>`)",
            "powering + braking + 1 names of 1 to 64 bytes"},

    // [speed]
    KeySpec{KeyTable::kSpeed, "traction", KeyType::kNumber, false, kPositive, {}, {},
            "the speed a tick adds at gain 1, before `step`", ""},
    KeySpec{KeyTable::kSpeed, "resistance_speed", KeyType::kNumber, false, kPositive, {}, {},
            "the resistance takes `traction` / this of the speed, before `step`",
            "traction × step / resistance_speed below 1"},
    KeySpec{KeyTable::kSpeed, "step", KeyType::kNumber, false, kPositive, {}, {}, "the scale of both terms per tick",
            ""},

    // [display]
    KeySpec{KeyTable::kDisplay, "unit", KeyType::kText, false, {0, 16}, {}, {},
            "the speed's unit, such as `\"km/h\"`; empty: shown against the meter's full scale (\"of 130\")", ""},
    KeySpec{KeyTable::kDisplay, "unit_per_speed", KeyType::kNumber, false, kPositive, {}, {},
            "the shown value is speed × this", ""},
    KeySpec{KeyTable::kDisplay, "speed_full_scale", KeyType::kNumber, false, {0, kMaxSpeedFullScale, false, true},
            {}, {}, "the speed meter's full scale, in speed", ""},
    KeySpec{KeyTable::kDisplay, "ramp_gain", KeyType::kNumber, false, kPositive, {}, {},
            "the ramp meter shows min(modulation × this, 1)", ""},

    // [modulation]
    KeySpec{KeyTable::kModulation, "full_speed", KeyType::kNumber, false, kPositive, {}, {},
            "modulation = min(speed / this, 1)",
            "above the highest speed full power reaches (the loader runs the speed step to its limit and checks), "
            "so the modulation stays below 1"},

    // [notes]
    KeySpec{KeyTable::kNotes, "divisor", KeyType::kNumber, false, kPositive, {}, {},
            "a note's fundamental is its pitch / this: with N segments, 2N makes the carrier sound half the note",
            ""},

    // [[modes]]
    KeySpec{KeyTable::kMode, "name", KeyType::kText, false, {1, kMaxNameBytes}, {}, {},
            "the mode's name as shown; `{note}` stands for the note it sounds, `{carrier}` for a free carrier's "
            "frequency (its note, or its hertz to 0.1: \"1050 Hz\", \"523.3 Hz\"), so that an edited carrier is named as it sounds",
            "`{note}` only where the fundamental is a note, `{carrier}` only where the carrier runs free at one "
            "frequency (`hz` or `note`)"},
    KeySpec{KeyTable::kMode, "from", KeyType::kNumber, false, kZeroOrMore, {}, {},
            "the speed from which the mode applies", "the first 0, each above the one before"},
    KeySpec{KeyTable::kMode, "down_from", KeyType::kNumber, true, kZeroOrMore, {}, {},
            "optional (default: `from`): once entered, the mode is left for the one below only when the speed falls "
            "under this",
            "at most the mode's `from`, above the mode before's `from`"},
    KeySpec{KeyTable::kMode, "pwm", KeyType::kChoice, true, {0, 16}, {"segments", "triangle", "sawtooth"}, {},
            "optional (default `\"segments\"`): the pulse model. `\"segments\"`: a duty per carrier segment; "
            "`\"triangle\"`, `\"sawtooth\"`: the three legs' sine references compared with a carrier of that shape",
            ""},
    KeySpec{KeyTable::kMode, "sampling", KeyType::kChoice, true, {0, 16}, {"natural", "regular"}, {},
            "optional (default `\"natural\"`), a triangle or sawtooth mode's: the reference at every instant, or "
            "sampled at each carrier peak and held",
            "not in a segments mode"},
    KeySpec{KeyTable::kMode, "three_level", KeyType::kChoice, true, {}, {"unipolar", "dipolar"}, {},
            "optional, in a three-level drive: this mode's scheme instead of `[inverter]`'s",
            "only with `levels = 3`"},
    KeySpec{KeyTable::kMode, "pulses", KeyType::kInteger, true, {1, kMaxSegmentsPerCycle}, {}, {},
            "a triangle or sawtooth mode's carrier locked to the fundamental: N carrier periods per cycle, its phase "
            "locked to the reference",
            "odd or even; not with `segments` or `carrier`"},
    KeySpec{KeyTable::kMode, "angles", KeyType::kArray, true, {1, kMaxAngles}, {},
            "array of angles, or of rows `[m, a1, …]`",
            "a pattern of switching angles instead of `pulses` or `carrier`: leg U's quarter-wave in degrees (below), "
            "or rows by ascending m, the angles interpolated in the mode's m",
            "each in (0, 90), ascending; rows of one length; not with `pwm`, `sampling`, `segments`, `pulses` or "
            "`carrier`"},
    KeySpec{KeyTable::kMode, "amplitude", KeyType::kNumber, true, {0, kMaxAmplitude}, {},
            "number, or array of `[speed, m]`",
            "optional: the modulation index m in this mode, overriding `modulation.full_speed`: a number, or points "
            "by ascending speed, linear between and held beyond the ends",
            "m below 1 in a segments mode; above 1 a triangle or sawtooth mode overmodulates, up to the square wave; "
            "at most 64 points"},
    KeySpec{KeyTable::kMode, "segments", KeyType::kInteger, true, {1, kMaxSegmentsPerCycle}, {}, {},
            "carrier segments per cycle of the fundamental, N",
            "even in a mode that follows the speed (two per pulse); not with `carrier`"},
    KeySpec{KeyTable::kMode, "hz_per_speed", KeyType::kNumber, true, kPositive, {}, {},
            "a synchronous mode: the fundamental follows the speed, v × this",
            "not in the mode from 0, whose fundamental would be 0, unless its carrier runs free"},
    KeySpec{KeyTable::kMode, "note", KeyType::kText, true, {1, kMaxNameBytes}, {}, {},
            "an asynchronous mode: the fundamental while powering, the note's pitch / `divisor`",
            "a note (below); not with `hz`"},
    KeySpec{KeyTable::kMode, "hz", KeyType::kNumber, true, kPositive, {}, {},
            "an asynchronous mode: the fundamental while powering, in hertz", "not with `note`"},
    KeySpec{KeyTable::kMode, "unpowered_note", KeyType::kText, true, {1, kMaxNameBytes}, {}, {},
            "optional: the fundamental while coasting or braking (default: the powering one)",
            "as `note`; not with `unpowered_hz`"},
    KeySpec{KeyTable::kMode, "unpowered_hz", KeyType::kNumber, true, kPositive, {}, {},
            "optional: the same in hertz", "not with `unpowered_note`"},
    KeySpec{KeyTable::kMode, "carrier", KeyType::kTable, true, {}, {}, "table",
            "a free-running carrier instead of `segments` (below)", "with `hz_per_speed`, which may then start from 0"},

    // A mode's carrier.
    KeySpec{KeyTable::kCarrier, "hz", KeyType::kNumber, true, {kMinCarrierHz, kMaxCarrierHz, true, false}, {}, {},
            "a constant carrier, hertz", "four frames a segment at the most"},
    KeySpec{KeyTable::kCarrier, "note", KeyType::kText, true, {1, kMaxNameBytes}, {}, {},
            "a constant carrier on a note's pitch (no divisor: the carrier sounds the note)",
            "a note as above, below 11025 Hz"},
    KeySpec{KeyTable::kCarrier, "sweep", KeyType::kArray, true, {}, {},
            "array of two numbers",
            "hertz at the mode's `from` and at the next mode's, linear in the speed between (and held within the two)",
            "each as `hz`; a sweep through 0 is refused; not in the last mode, which has no end"},
    KeySpec{KeyTable::kCarrier, "steps", KeyType::kArray, true, {1, kMaxModes}, {},
            "array of tables `{from = …, hz = …}` or `{from = …, note = …}`",
            "a frequency from each step's speed on, the last step's upward",
            "the first from the mode's `from`, each above the one before and below the next mode's `from`"},
    KeySpec{KeyTable::kCarrier, "dither", KeyType::kNumber, true, {0, kMaxDitherPercent, true, false}, {}, {},
            "optional: each segment's length 1 / f_c is lengthened or shortened at random by up to this percentage of "
            "itself",
            ""},
    KeySpec{KeyTable::kCarrier, "seed", KeyType::kInteger, true,
            {0, static_cast<double>(std::numeric_limits<std::int64_t>::max())}, {}, {},
            "optional, with `dither` or `random_hz`: the seed of their generator (default 0)", ""},
    KeySpec{KeyTable::kCarrier, "random_hz", KeyType::kNumber, true, kZeroOrMore, {}, {},
            "optional, with `random_ms`, in a triangle or sawtooth mode: random modulation, the carrier jumps to a "
            "frequency drawn uniformly within ± this of its nominal",
            "the carrier stays within `hz`'s limits"},
    KeySpec{KeyTable::kCarrier, "random_ms", KeyType::kNumber, true, {kMinRandomMs, kMaxRandomMs, true, true}, {}, {},
            "optional, with `random_hz`: the time between jumps, milliseconds", ""},

    // Each of a carrier's steps.
    KeySpec{KeyTable::kCarrierStep, "from", KeyType::kNumber, false, kZeroOrMore, {}, {},
            "the speed from which the step's frequency applies", ""},
    KeySpec{KeyTable::kCarrierStep, "hz", KeyType::kNumber, true, {kMinCarrierHz, kMaxCarrierHz, true, false}, {},
            {}, "its frequency, hertz", "not with `note`"},
    KeySpec{KeyTable::kCarrierStep, "note", KeyType::kText, true, {1, kMaxNameBytes}, {}, {},
            "its frequency as a note's pitch", "not with `hz`"},

    // [sound]
    KeySpec{KeyTable::kSound, "source", KeyType::kChoice, true, {}, {"legs", "line", "current"}, {},
            "optional: `\"legs\"` the legs' mix (default), `\"line\"` the line voltages U − V and V − W, "
            "`\"current\"` the motor's phase currents U and V",
            "`\"current\"` needs `[motor]`"},

    // [motor]
    KeySpec{KeyTable::kMotor, "resistance", KeyType::kNumber, false, {kMinResistance, kMaxResistance}, {}, {},
            "one phase's resistance, ohms: the current's full scale is 2/3 × `dc_link_volts` / this", ""},
    KeySpec{KeyTable::kMotor, "inductance", KeyType::kNumber, false, {kMinInductance, kMaxInductance}, {}, {},
            "one phase's inductance, henries", ""},
    KeySpec{KeyTable::kMotor, "dc_link_volts", KeyType::kNumber, true, {kMinDcLinkVolts, kMaxDcLinkVolts}, {}, {},
            "optional: the DC link the legs switch, volts (default 1500)", ""},
    KeySpec{KeyTable::kMotor, "back_emf_per_hz", KeyType::kNumber, true, {0, kMaxBackEmfPerHz}, {}, {},
            "optional: each phase's back-EMF at the fundamental, its peak volts per hertz, in phase with the sine of "
            "the leg's phase (default 0, none)",
            ""},

    // [gear]
    KeySpec{KeyTable::kGear, "hz_per_speed", KeyType::kNumber, false, kPositive, {}, {},
            "the mesh tone's frequency per unit of speed", "at the top speed at most 20000 Hz"},
    KeySpec{KeyTable::kGear, "level_db", KeyType::kNumber, false, {kMinLevelDb, kMaxLevelDb}, {}, {},
            "the tone's peak against full scale (32767), its second harmonic half as loud", ""},

    // [cab]
    KeySpec{KeyTable::kCab, "lowpass_hz", KeyType::kNumber, true, {kMinLowpassHz, kMaxLowpassHz}, {}, {},
            "optional: the car body's second-order (Butterworth) low-pass over everything, its cut-off in hertz", ""},
    KeySpec{KeyTable::kCab, "rolling_db", KeyType::kNumber, true, {kMinLevelDb, kMaxLevelDb}, {}, {},
            "optional: rolling noise, its peak against full scale at the speed meter's full scale, in proportion to "
            "the speed below it",
            ""},
    KeySpec{KeyTable::kCab, "seed", KeyType::kInteger, true,
            {0, static_cast<double>(std::numeric_limits<std::int64_t>::max())}, {}, {},
            "optional, with `rolling_db`: the seed of the noise's generator (default 0)", ""},

    // [inverter]
    KeySpec{KeyTable::kInverter, "levels", KeyType::kInteger, true, {2, 3}, {}, {},
            "optional: each leg's levels: 2 (default), 0 or the DC link; 3, a neutral-point-clamped leg at 0, 1/2 "
            "or the link",
            "3: every mode `triangle`, `sawtooth` or `angles`"},
    KeySpec{KeyTable::kInverter, "three_level", KeyType::kChoice, true, {}, {"unipolar", "dipolar"}, {},
            "optional: a three-level leg's carrier comparison: `\"unipolar\"` (default) each half of the reference "
            "against its own carrier, the leg between 1/2 and the rail on the reference's side; `\"dipolar\"` the "
            "reference against two carriers 1/2 apart, the leg across both rails each carrier period",
            "only with `levels = 3`"},
};

// The row of a key, or null for a key the table does not hold.
const KeySpec* find_key(KeyTable table, std::string_view name);

// The known key of the table nearest to a mistyped one (`segmnets`:
// `segments`), or empty when none is near: at most one edit (a letter
// added, dropped, changed or two swapped) per three letters, at least one.
std::string_view nearest_key(KeyTable table, std::string_view name);

// A number as the shortest text that reads back to it: 0.1, 130, 2.1844666666666668.
std::string shortest(double value);

// What a value outside the row's range is told: "must be from 1 to 12",
// "must be positive and finite".
std::string range_message(const KeySpec& key);

// The docs' table of the keys of one table: key, type, meaning, limits.
std::string key_table_markdown(KeyTable table);

}  // namespace zarn
