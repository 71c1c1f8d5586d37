/*
 * Turns a schedule's mode tables into ModeDefinition values, checking each key against the others
 * as it goes. The work runs in two passes over the array: the first reads name, speeds, pulse
 * pattern, amplitude and fundamental, and the second reads the carriers, which need the speed
 * where the following mode begins. Errors go out through the reader's fail and fail_at, and the
 * code after such a call relies on it not returning: optionals are dereferenced and sizes assumed
 * right there. Slopes between neighbouring points are worked out here and stored with the earlier
 * point. Modes must be read in order, since each is compared with the one before and may take the
 * next code from a shared counter.
 */
#include "drive/definition_modes.hpp"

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
#include "drive/definition_prescan.hpp"
#include "drive/definition_reader.hpp"
#include "drive/definition_sound.hpp"
#include "drive/drive_definition.hpp"
#include "drive/printable.hpp"

namespace zarn {

namespace {

// A hertz value is returned as written and leaves `note` untouched, so an empty `note` afterwards
// tells with_note that there is no note to show. A note's pitch is scaled by inv_divisor: a pitch
// of 440 with 0.5 gives 220 Hz.
double note_or_hz(const TableReader& mode, std::string_view note_key, std::string_view hz_key, double inv_divisor,
                  std::string& note) {
  // Tested before either key is read; otherwise the hertz would win and the note be dropped
  // without a word.
  if (mode.has(note_key) && mode.has(hz_key)) mode.fail(hz_key, "give the note or the hertz, not both");
  if (mode.has(hz_key)) return mode.number(hz_key);
  note = mode.text(note_key);
  const float pitch = note_pitch(note);
  if (pitch == 0) mode.fail(note_key, "not a note (a letter A to G, an optional # or b, an octave 0 to 9)");
  // An inv_divisor of 0 stands for no divisor given; multiplying by it would turn every note into
  // 0 Hz.
  if (inv_divisor == 0) mode.fail(note_key, "a note needs [notes] divisor");
  return static_cast<double>(pitch) * inv_divisor;
}

// A mode's name as shown, with "{note}" standing for the note it sounds.
std::string with_note(const TableReader& mode, std::string name, const std::string& note) {
  constexpr std::string_view kNote = "{note}";
  // One find and one replace: just the first "{note}" in a name is filled in, and a name without
  // it comes back unchanged.
  const std::size_t at = name.find(kNote);
  if (at == std::string::npos) return name;
  // The note is empty when the fundamental was given in hertz or follows the speed.
  if (note.empty()) mode.fail("name", "{note} needs the mode's fundamental from a note");
  return name.replace(at, kNote.size(), note);
}

// Shared by with_carrier, which fills it in, and read_mode, which refuses it in the name of a mode
// without a carrier table.
constexpr std::string_view kCarrier = "{carrier}";

// A mode's name with "{carrier}" standing for its free carrier at one
// frequency: the note it is given as, or its hertz to 0.1 ("1050 Hz", "523.3 Hz").
std::string with_carrier(const TableReader& mode, std::string name, const CarrierDefinition& carrier) {
  const std::size_t at = name.find(kCarrier);
  if (at == std::string::npos) return name;
  // A sweep or a list of steps has no single frequency to print.
  if (carrier.law != CarrierLaw::kConstant) mode.fail("name", "{carrier} needs a carrier at one frequency (hz or note)");
  std::string shown = carrier.note;
  if (shown.empty()) {
    // Rounding to whole tenths first keeps the digits in integers: 523.25 becomes 5233, shown as
    // "523.3 Hz", while 1050 becomes 10500, whose last digit is 0, so the decimal is left off.
    const auto tenths = static_cast<long long>(std::llround(carrier.hz * 10));
    // std::string(".") +: GCC 12's -Wrestrict misfires on a literal + a temporary string once inlined.
    shown = std::to_string(tenths / 10) + (tenths % 10 == 0 ? "" : std::string(".") + std::to_string(tenths % 10)) + " Hz";
  }
  return name.replace(at, kCarrier.size(), shown);
}

// A carrier frequency in hertz, checked as a carrier's hz.
double carrier_frequency(const TableReader& reader, double hz, const toml::node& node, const std::string& key) {
  // Notes, sweep ends and steps all come through here, so they share the range of the carrier
  // table's "hz" row. The lookup is dereferenced unchecked: that row must stay in the key table.
  const KeySpec& row = *find_key(KeyTable::kCarrier, "hz");
  // The upper bound is exclusive and tested apart from the rest of the range, so that its message
  // can say why the limit exists.
  if (hz >= row.range.high) {
    reader.fail_at(node.source(), key,
                   shortest(row.range.high) + " Hz or more leaves fewer than four frames a segment: must be below " +
                       shortest(row.range.high));
  }
  if (!row.range.holds(hz)) reader.fail_at(node.source(), key, range_message(row));
  return hz;
}

// Takes the number out of a TOML node, then hands it to the overload above for the range; `key` is
// the path shown in the error.
double carrier_frequency(const TableReader& reader, const toml::node& node, const std::string& key) {
  const std::optional<double> hz = number_of(node);
  if (!hz) reader.fail_at(node.source(), key, "must be a number of hertz");
  return carrier_frequency(reader, *hz, node, key);
}

// A carrier's frequency as a note's pitch (no divisor: the carrier sounds the note).
double carrier_note(const TableReader& reader, const toml::node& node, const std::string& key, std::string& note) {
  // as_string gives null for a node of another type, so a bare number under a note key is refused
  // here.
  const auto* text = node.as_string();
  if (text == nullptr) reader.fail_at(node.source(), key, "must be a note such as \"C5\"");
  // Handed back to the caller as written, so that with_carrier can show the note instead of its
  // hertz.
  note = text->get();
  const float pitch = note_pitch(note);
  if (pitch == 0) reader.fail_at(node.source(), key, "not a note (a letter A to G, an optional # or b, an octave 0 to 9)");
  // A valid note can still lie outside the carrier's range, so its pitch takes the same check as a
  // plain number.
  return carrier_frequency(reader, static_cast<double>(pitch), node, key);
}

// A mode's [modes.carrier]: from the mode's `from` up to `until`, the next
// mode's from (infinite for the last mode).
CarrierDefinition read_carrier(const TableReader& mode, const ModeDefinition& m, double until) {
  const double from = m.from_speed;
  // An infinite `until` marks the schedule's last mode, which a sweep cannot use.
  const bool last = std::isinf(until);
  const TableReader carrier(mode.origin(), mode.qualified("carrier"), KeyTable::kCarrier, mode.table("carrier"));
  carrier.check_keys();
  CarrierDefinition c;
  // Counts the laws given, so that none and several are caught by one test. The chain of branches
  // below would otherwise take the first it finds and ignore the others.
  const int laws = (carrier.has("hz") ? 1 : 0) + (carrier.has("note") ? 1 : 0) + (carrier.has("sweep") ? 1 : 0) +
                   (carrier.has("steps") ? 1 : 0);
  if (laws != 1) {
    carrier.fail(carrier.has("hz") ? "hz" : "sweep",
                 "give one of hz or note (constant), sweep (across the mode's speeds) or steps (by speed)");
  }
  if (carrier.has("hz")) {
    c.law = CarrierLaw::kConstant;
    c.hz = carrier_frequency(carrier, carrier.node("hz"), carrier.qualified("hz"));
  } else if (carrier.has("note")) {
    c.law = CarrierLaw::kConstant;
    c.hz = carrier_note(carrier, carrier.node("note"), carrier.qualified("note"), c.note);
  } else if (carrier.has("sweep")) {
    c.law = CarrierLaw::kSweep;
    const toml::array& sweep = carrier.array("sweep");
    const std::string key = carrier.qualified("sweep");
    // The size is settled before the two elements are indexed.
    if (sweep.size() != 2) carrier.fail("sweep", "must be [hz at the mode's from, hz at the next mode's from]");
    const std::optional<double> low = number_of(sweep[0]);
    const std::optional<double> high = number_of(sweep[1]);
    if (!low || !high) carrier.fail("sweep", "must be two numbers of hertz");
    // True when just one end is at or below 0. Two such ends pass this test and are left to the
    // range check in carrier_frequency.
    if ((*low <= 0) != (*high <= 0)) carrier.fail("sweep", "crosses 0 Hz: both ends must be positive");
    c.hz = carrier_frequency(carrier, sweep[0], key + "[0]");
    c.until_hz = carrier_frequency(carrier, sweep[1], key + "[1]");
    // Must come before the division: with an infinite `until` the slope would come out as 0 and
    // the sweep would stand still.
    if (last) carrier.fail("sweep", "runs to the next mode's from, and the last mode has none: give hz or steps");
    // The divisor is above 0 because read_mode makes the modes' from speeds strictly ascending. A
    // sweep from 400 to 800 Hz over speeds 10 to 30 gives 400 / 20 = 20 Hz per unit of speed.
    c.hz_per_speed = (c.until_hz - c.hz) / (until - from);
  } else {
    c.law = CarrierLaw::kSteps;
    const toml::array& steps = carrier.array("steps");
    if (steps.empty() || steps.size() > kMaxModes) carrier.fail("steps", "must hold 1 to " + std::to_string(kMaxModes) + " steps");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string path = carrier.qualified("steps[" + std::to_string(i) + "]");
      const auto* table = steps[i].as_table();
      if (table == nullptr) carrier.fail_at(steps[i].source(), path, "must be a table {from = …, hz = …} or {from = …, note = …}");
      const TableReader step(mode.origin(), path, KeyTable::kCarrierStep, *table);
      step.check_keys();
      CarrierStep s;
      s.from_speed = step.number("from");
      // With the ascending order and the upper limit tested next, this makes the steps cover the
      // mode's range from its first speed on, without a gap at the start.
      if (i == 0 && s.from_speed != from) step.fail("from", "the first step must start from the mode's from");
      // Written as a negated "above", so that a NaN would fail too; a plain "at or below" would
      // let it pass.
      if (i > 0 && !(s.from_speed > c.steps.back().from_speed)) step.fail("from", "must be above the step before's");
      if (!(s.from_speed < until)) step.fail("from", "must be below the next mode's from");
      // Equal answers mean both keys or neither.
      if (step.has("hz") == step.has("note")) step.fail("hz", "give the note or the hertz, one of the two");
      s.hz = step.has("hz") ? carrier_frequency(step, step.node("hz"), step.qualified("hz"))
                            : carrier_note(step, step.node("note"), step.qualified("note"), s.note);
      c.steps.push_back(std::move(s));
    }
  }
  if (carrier.has("dither")) {
    c.dither_percent = carrier.number("dither");
  }
  if (carrier.has("seed")) {
    // A seed with nothing random to feed would have no effect, so it is refused rather than
    // ignored.
    if (!carrier.has("dither") && !carrier.has("random_hz")) {
      carrier.fail("seed", "seeds the dither and the random modulation: give dither or random_hz too");
    }
    c.seed = static_cast<std::uint64_t>(carrier.integer("seed"));
  }
  // Either key alone enters the block, so that half a pair is reported; `given` names the one that
  // is there.
  if (carrier.has("random_hz") || carrier.has("random_ms")) {
    const std::string_view given = carrier.has("random_hz") ? "random_hz" : "random_ms";
    if (m.pwm == PwmModel::kSegments) carrier.fail(given, "random modulation needs pwm = \"triangle\" or \"sawtooth\"");
    if (!carrier.has("random_hz") || !carrier.has("random_ms")) {
      carrier.fail(given, "random modulation needs both random_hz (how far) and random_ms (how often)");
    }
    c.random_hz = carrier.number("random_hz");
    c.random_ms = carrier.number("random_ms");
    // The carrier's every value, nominal ± random_hz, must stay a carrier frequency.
    std::vector<double> nominal{c.hz, c.law == CarrierLaw::kSweep ? c.until_hz : c.hz};
    // Under steps c.hz was not set by any branch, so it must not count towards the extremes. The
    // list refills from the steps, of which there is at least one, so the min and max below have
    // an element to point to.
    if (c.law == CarrierLaw::kSteps) nominal.clear();
    for (const CarrierStep& step : c.steps) nominal.push_back(step.hz);
    // For a sweep the two ends are enough, as the frequency runs in a straight line between them.
    const double lowest = *std::min_element(nominal.begin(), nominal.end());
    const double highest = *std::max_element(nominal.begin(), nominal.end());
    const KeySpec& hz = *find_key(KeyTable::kCarrier, "hz");
    // Steps of 500 and 900 Hz with random_hz 100 are tested at 400 and 1000 Hz.
    if (!hz.range.holds(lowest - c.random_hz) || !hz.range.holds(highest + c.random_hz)) {
      // Cuts the leading "must be " off range_message to fit it into this sentence; it relies on
      // the message starting with those words.
      carrier.fail("random_hz", "takes the carrier to " + shortest(lowest - c.random_hz) + " to " +
                                    shortest(highest + c.random_hz) + " Hz: it must stay " +
                                    range_message(hz).substr(std::string_view("must be ").size()) + " Hz");
    }
  }
  return c;
}

// A mode's `amplitude`: a number, or [speed, m] points by ascending speed.
std::vector<AmplitudePoint> read_amplitude(const TableReader& mode, PwmModel pwm) {
  // The same row bounds the m of angle rows in read_angles.
  const KeySpec& row = *find_key(KeyTable::kMode, "amplitude");
  const toml::node& node = mode.node("amplitude");
  const std::string key = mode.qualified("amplitude");
  // In the segments model the modulation scales a duty: at 1 a pulse would fill its segment.
  const auto check_m = [&](const toml::node& at, const std::string& where, double m) {
    if (!row.range.holds(m)) mode.fail_at(at.source(), where, range_message(row));
    // Depends on `pwm` being final, which is why read_mode settles the model before it reads the
    // amplitude.
    if (pwm == PwmModel::kSegments && !(m < 1)) {
      mode.fail_at(at.source(), where, "a segments mode's m must be below 1 (a triangle or sawtooth mode's may not)");
    }
  };
  std::vector<AmplitudePoint> points;
  if (const std::optional<double> m = number_of(node)) {
    check_m(node, key, *m);
    // A plain number becomes one point at speed 0 with slope 0, so both forms give the same kind
    // of list.
    points.push_back({0, *m, 0});
    return points;
  }
  const auto* array = node.as_array();
  if (array == nullptr || array->empty() || array->size() > kMaxAmplitudePoints) {
    mode.fail("amplitude", "must be a number or 1 to " + std::to_string(kMaxAmplitudePoints) + " [speed, m] points");
  }
  for (std::size_t i = 0; i < array->size(); ++i) {
    const std::string where = key + "[" + std::to_string(i) + "]";
    const auto* pair = (*array)[i].as_array();
    // A wrong shape or length leaves both optionals empty, so one test below covers it together
    // with elements that are not numbers.
    const std::optional<double> speed = pair && pair->size() == 2 ? number_of((*pair)[0]) : std::nullopt;
    const std::optional<double> m = pair && pair->size() == 2 ? number_of((*pair)[1]) : std::nullopt;
    if (!speed || !m) mode.fail_at((*array)[i].source(), where, "must be [speed, m], two numbers");
    if (!kZeroOrMore.holds(*speed)) mode.fail_at((*array)[i].source(), where, "its speed must be 0 or more and finite");
    if (!points.empty() && !(*speed > points.back().speed)) {
      mode.fail_at((*array)[i].source(), where, "its speed must be above the point before's (" + shortest(points.back().speed) + ")");
    }
    check_m((*array)[i], where, *m);
    // A point's slope is known once its successor is read, so it is filled in backwards; the last
    // point keeps 0. From [0, 0.2] to [50, 0.7] the first point gets 0.5 / 50 = 0.01 per unit of
    // speed.
    if (!points.empty()) points.back().slope = (*m - points.back().m) / (*speed - points.back().speed);
    points.push_back({*speed, *m, 0});
  }
  return points;
}

// A mode's `angles`: one quarter-wave pattern, or rows [m, a1, …] by ascending m.
void read_angles(const TableReader& mode, ModeDefinition& m) {
  const toml::array& list = mode.array("angles");
  const std::string key = mode.qualified("angles");
  const std::string counts = "1 to " + std::to_string(kMaxAngles);
  // The angles of `values` from its `first` element on.
  const auto pattern = [&](const toml::array& values, std::size_t first, const std::string& where) {
    // The first test guards the second: the sizes are unsigned, and a subtraction below 0 would
    // wrap to a huge count.
    if (values.size() <= first || values.size() - first > kMaxAngles) {
      mode.fail_at(values.source(), where, "must hold " + counts + " angles");
    }
    std::vector<double> angles;
    for (std::size_t i = first; i < values.size(); ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      const std::optional<double> a = number_of(values[i]);
      if (!a) mode.fail_at(values[i].source(), at, "must be a number of degrees");
      if (!(*a > 0 && *a < 90)) mode.fail_at(values[i].source(), at, "must be above 0 and below 90 (degrees)");
      if (!angles.empty() && !(*a > angles.back())) {
        mode.fail_at(values[i].source(), at, "must be above the angle before's (" + shortest(angles.back()) + ")");
      }
      angles.push_back(*a);
    }
    return angles;
  };
  if (list.empty()) mode.fail("angles", "must hold " + counts + " angles, or rows [m, a1, …]");
  // The first element decides the form. A row later in a flat list then fails as not a number, and
  // a number among rows fails as not a row.
  if (!list[0].is_array()) {
    // A flat list is stored as a single row with m 0 and no slopes.
    m.angle_rows.push_back({0, pattern(list, 0, key), {}});
    return;
  }
  m.angles_by_m = true;
  const KeySpec& amplitude = *find_key(KeyTable::kMode, "amplitude");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = key + "[" + std::to_string(i) + "]";
    const auto* row = list[i].as_array();
    if (row == nullptr || row->empty()) mode.fail_at(list[i].source(), where, "must be a row [m, a1, …]");
    const std::optional<double> index = number_of((*row)[0]);
    if (!index || !amplitude.range.holds(*index)) {
      mode.fail_at((*row)[0].source(), where + "[0]", "its m must be a number " + range_message(amplitude).substr(std::string_view("must be ").size()));
    }
    if (!m.angle_rows.empty() && !(*index > m.angle_rows.back().m)) {
      mode.fail_at((*row)[0].source(), where + "[0]",
                   "its m must be above the row before's (" + shortest(m.angle_rows.back().m) + ")");
    }
    std::vector<double> angles = pattern(*row, 1, where);
    // Equal lengths let the slopes below pair angle k of one row with angle k of the next, and let
    // read_mode take the pulse count from the first row.
    if (!m.angle_rows.empty() && angles.size() != m.angle_rows.front().angles.size()) {
      mode.fail_at(list[i].source(), where,
                   "must have as many angles as the first row (" + std::to_string(m.angle_rows.front().angles.size()) + ")");
    }
    if (!m.angle_rows.empty()) {
      // This reference must be done with before the push_back below, which may move the rows. An
      // angle going from 20 at m 0.5 to 24 at m 0.7 gets a slope of 4 / 0.2 = 20 degrees per unit
      // of m; the last row keeps its slopes empty.
      AngleRow& before = m.angle_rows.back();
      for (std::size_t k = 0; k < angles.size(); ++k) {
        before.slopes.push_back((angles[k] - before.angles[k]) / (*index - before.m));
      }
    }
    m.angle_rows.push_back({*index, std::move(angles), {}});
  }
}

// Reads everything but the carrier's own table, which read_modes adds later. `before` holds the
// modes already read, in order, and is empty for the first. The pulse model is settled first, as
// the amplitude and the allowed keys depend on it.
ModeDefinition read_mode(const TableReader& mode, const std::vector<ModeDefinition>& before, double inv_divisor,
                         ModeCode& next_fixed_code) {
  ModeDefinition m;
  m.name = mode.text("name");
  m.from_speed = mode.number("from");
  if (before.empty() && m.from_speed != 0) mode.fail("from", "the first mode must start from 0");
  // Strictly ascending speeds give every mode a range of its own and keep a sweep's divisor above
  // 0.
  if (!before.empty() && !(m.from_speed > before.back().from_speed)) {
    mode.fail("from", "must be above the mode before's (" + shortest(before.back().from_speed) + ")");
  }
  // Without down_from both speeds are the same.
  m.down_from_speed = m.from_speed;
  if (mode.has("down_from")) {
    m.down_from_speed = mode.number("down_from");
    if (!(m.down_from_speed <= m.from_speed)) mode.fail("down_from", "must be at most the mode's from (" + shortest(m.from_speed) + ")");
    // With modes from 10 and 20, the second may have a down_from of 15 or 20, but not 10, which
    // would leave nothing of the mode before on the way down.
    if (!before.empty() && !(m.down_from_speed > before.back().from_speed)) {
      mode.fail("down_from", "must be above the mode before's from (" + shortest(before.back().from_speed) + ")");
    }
  }
  const bool angled = mode.has("angles");
  if (angled) {
    for (const std::string_view key : {"pwm", "sampling", "segments", "pulses", "carrier"}) {
      // Refusing these keys here also keeps the pwm line below from overwriting the angle model.
      if (mode.has(key)) mode.fail(key, "an angle pattern is the switching itself: not with angles");
    }
    m.pwm = PwmModel::kAngles;
    read_angles(mode, m);
    // Each angle of the quarter-wave is two rises a cycle, and the half-wave's turn one more.
    m.pulses = static_cast<std::int32_t>(2 * m.angle_rows.front().angles.size() + 1);
  }
  if (mode.has("pwm")) m.pwm = static_cast<PwmModel>(mode.choice("pwm"));
  // True for an angle pattern as well, which is how such a mode skips the even-segments test and
  // takes its pulses as its code further down.
  const bool compared = m.pwm != PwmModel::kSegments;
  if (mode.has("sampling")) {
    if (!compared) mode.fail("sampling", "only a triangle or sawtooth carrier samples the reference: give pwm too");
    m.sampling = static_cast<Sampling>(mode.choice("sampling"));
  }
  if (mode.has("amplitude")) m.amplitude = read_amplitude(mode, m.pwm);
  const bool fixed = mode.has("note") || mode.has("hz");
  if (mode.has("carrier")) {
    // A free carrier: the fundamental follows the speed, 0 at standstill, where the carrier still runs.
    if (mode.has("segments")) {
      mode.fail("segments", "give segments (a carrier locked to the fundamental) or carrier, not both");
    }
    if (mode.has("pulses")) mode.fail("pulses", "give pulses (a carrier locked to the fundamental) or carrier, not both");
    if (fixed || mode.has("unpowered_note") || mode.has("unpowered_hz")) {
      mode.fail(mode.has("note") ? "note" : mode.has("hz") ? "hz" : mode.has("unpowered_note") ? "unpowered_note" : "unpowered_hz",
                "under a free carrier the fundamental follows the speed: give hz_per_speed");
    }
    m.hz_per_speed = mode.number("hz_per_speed");
    m.segments = 0;
    m.powering_hz = 0;
    m.unpowered_hz = 0;
    // The current value is taken first and the counter lowered after, so the next mode that draws
    // from it gets a different code.
    m.code = next_fixed_code--;
    // No note is read on this path, so a "{note}" in the name fails here. A "{carrier}" stays in
    // the name until read_modes has the carrier.
    m.powering_name = with_note(mode, m.name, m.powering_note);
    m.unpowered_name = m.powering_name;
    return m;
  }
  if (angled) {
    m.segments = 0;
  } else if (compared) {
    if (mode.has("segments")) mode.fail("segments", "a triangle or sawtooth mode counts its carrier in pulses: give pulses");
    m.pulses = static_cast<std::int32_t>(mode.integer("pulses"));
    m.segments = 0;
  } else {
    if (mode.has("pulses")) mode.fail("pulses", "pulses count a triangle or sawtooth carrier: give pwm, or segments");
    m.segments = static_cast<std::int32_t>(mode.integer("segments"));
  }
  // Equal means both or neither: a locked mode needs exactly one source for its fundamental.
  if (mode.has("hz_per_speed") == fixed) {
    mode.fail("hz_per_speed", "give either hz_per_speed (a fundamental following the speed) or note/hz (a fixed one)");
  }
  if (fixed) {
    m.hz_per_speed = 0;
    m.powering_hz = note_or_hz(mode, "note", "hz", inv_divisor, m.powering_note);
    if (mode.has("unpowered_note") || mode.has("unpowered_hz")) {
      m.unpowered_hz = note_or_hz(mode, "unpowered_note", "unpowered_hz", inv_divisor, m.unpowered_note);
    } else {
      // Without unpowered keys the unpowered fundamental and its note copy the powered ones, so
      // both names come out the same.
      m.unpowered_hz = m.powering_hz;
      m.unpowered_note = m.powering_note;
    }
    m.code = next_fixed_code--;
  } else {
    if (mode.has("unpowered_note") || mode.has("unpowered_hz")) {
      mode.fail(mode.has("unpowered_note") ? "unpowered_note" : "unpowered_hz",
                "only a fixed fundamental has an unpowered one");
    }
    m.hz_per_speed = mode.number("hz_per_speed");
    // At speed 0 a fundamental that follows the speed would be 0, which no locked carrier can sound.
    if (m.from_speed == 0) mode.fail("hz_per_speed", "the mode from speed 0 needs a fixed fundamental (note or hz) or a free carrier");
    // Tested for speed-following modes alone, since the code below halves the count; a fixed
    // fundamental may have an odd one.
    if (!compared && m.segments % 2 != 0) mode.fail("segments", "a synchronous mode has two segments per pulse: must be even");
    // The code is the number of pulses per cycle: 18 segments give 9, and a triangle mode of 9
    // pulses gives 9 too.
    m.code = compared ? m.pulses : m.segments / 2;
  }
  // Modes with a carrier table have returned already, so whatever reaches this line is locked or
  // an angle pattern.
  if (m.name.find(kCarrier) != std::string::npos) {
    mode.fail("name", "{carrier} needs a free carrier: a locked one moves with the fundamental");
  }
  m.powering_name = with_note(mode, m.name, m.powering_note);
  m.unpowered_name = with_note(mode, m.name, m.unpowered_note);
  return m;
}

}  // namespace

// One schedule, [[modes]] or [[braking_modes]], its free carriers read once
// every mode's range is known: a sweep runs to the next mode's from.
std::vector<ModeDefinition> read_modes(const TableReader& top, std::string_view key, double inv_divisor,
                                       ModeCode& next_fixed_code) {
  const toml::array& entries = top.array(key);
  if (entries.empty() || entries.size() > kMaxModes) {
    top.fail(key, "must be an array of 1 to " + std::to_string(kMaxModes) + " [[" + std::string(key) + "]] tables");
  }
  std::vector<ModeDefinition> modes;
  // Kept in step with `modes`, index for index, so that the second pass can read the carrier
  // tables and report errors under the right path.
  std::vector<TableReader> readers;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = std::string(key) + "[" + std::to_string(i) + "]";
    const auto* table = entries[i].as_table();
    if (table == nullptr) top.fail_at(entries[i].source(), path, "must be a table");
    // The reference lasts until the next emplace_back may move the readers, so it is used within
    // this turn of the loop alone.
    const TableReader& mode = readers.emplace_back(top.origin(), path, KeyTable::kMode, *table);
    mode.check_keys();
    // `modes` is passed while it still ends with the mode before; the new one is appended after
    // read_mode returns.
    modes.push_back(read_mode(mode, modes, inv_divisor, next_fixed_code));
  }
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (!modes[i].free_carrier() && !readers[i].has("carrier")) continue;
    // The range ends where the next mode's from begins, not at its down_from; the last mode runs
    // to infinity.
    const double until = i + 1 < modes.size() ? modes[i + 1].from_speed : std::numeric_limits<double>::infinity();
    modes[i].carrier = read_carrier(readers[i], modes[i], until);
    if (!modes[i].free_carrier()) continue;
    // Both names were equal when read_mode returned, so the placeholder is filled in once and the
    // result copied.
    modes[i].powering_name = with_carrier(readers[i], modes[i].powering_name, modes[i].carrier);
    modes[i].unpowered_name = modes[i].powering_name;
  }
  return modes;
}

}  // namespace zarn
