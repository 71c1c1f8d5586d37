/*
 * Writes a DriveDefinition back as TOML text in the form the loader reads. Small builders fill one
 * table at a time through Written, which checks key names, and the finished tables are moved into
 * their parent until the root is printed. Where the loader accepts several spellings, the writer
 * picks one from the stored fields, keeping a note's name instead of its frequency. Values that
 * equal a default are often left out.
 */
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

#include "drive/definition_keys.hpp"
#include "drive/definition_sound.hpp"
#include "drive/drive_definition.hpp"
#include "drive/toml.hpp"

namespace zarn {

namespace {

// A table being written: each key's name is its row's in kDefinitionKeys.
class Written {
 public:
  // The key table decides which names put accepts, so a nested table needs a Written of its own.
  explicit Written(KeyTable keys) : keys_(keys) {}

  // toml++'s insert keeps an existing value, so a key put twice would keep its first one.
  // Forwarding lets nested tables and arrays move in without a copy.
  template <typename Value>
  Written& put(std::string_view key, Value&& value) {
    // A key the writer writes is one the loader reads; the writer's round trip is tested.
    if (find_key(keys_, key) == nullptr) std::abort();
    table_.insert(key, std::forward<Value>(value));
    return *this;
  }

  // A kChoice key by its index into the row's choices.
  Written& choice(std::string_view key, std::size_t index) { return put(key, find_key(keys_, key)->choices.at(index)); }

  // Moves the table out, so the Written is spent afterwards. put returns a reference, which lets a
  // chain on a temporary end in take within the same expression.
  toml::table take() { return std::move(table_); }

 private:
  KeyTable keys_;
  toml::table table_;
};

// The law is not written as such: the key that appears (hz or note, sweep, or steps) tells it. A
// locked carrier writes none of them.
toml::table write_carrier(const CarrierDefinition& c) {
  Written table(KeyTable::kCarrier);
  switch (c.law) {
    case CarrierLaw::kLocked:
      break;
    case CarrierLaw::kConstant:
      // hz holds the frequency in either case; a non-empty note means it was given by name, and
      // writing the name keeps that.
      if (c.note.empty()) {
        table.put("hz", c.hz);
      } else {
        table.put("note", c.note);
      }
      break;
    case CarrierLaw::kSweep:
      // Start first, then end: a sweep from 400 to 800 becomes sweep = [400.0, 800.0].
      table.put("sweep", toml::array{c.hz, c.until_hz});
      break;
    case CarrierLaw::kSteps: {
      toml::array steps;
      for (const CarrierStep& step : c.steps) {
        Written s(KeyTable::kCarrierStep);
        s.put("from", step.from_speed);
        if (step.note.empty()) {
          s.put("hz", step.hz);
        } else {
          s.put("note", step.note);
        }
        steps.push_back(s.take());
      }
      table.put("steps", std::move(steps));
      break;
    }
  }
  if (c.dither_percent > 0) table.put("dither", c.dither_percent);
  // random_ms decides for both keys, so the pair appears together or not at all.
  if (c.random_ms > 0) table.put("random_hz", c.random_hz).put("random_ms", c.random_ms);
  // A seed other than 0 is kept even with no dither or random carrier to use it, so the stored
  // value is not lost.
  if (c.dither_percent > 0 || c.random_ms > 0 || c.seed != 0) table.put("seed", static_cast<std::int64_t>(c.seed));
  return table.take();
}

// The early returns split the modes into three kinds: a free carrier, a fundamental that follows
// the speed, and a fixed fundamental. Keys shared by the kinds must be put before the first
// return.
toml::table write_mode(const ModeDefinition& mode) {
  Written table(KeyTable::kMode);
  table.put("name", mode.name).put("from", mode.from_speed);
  // Left out when equal to from, so a mode without hysteresis has a single threshold.
  if (mode.down_from_speed != mode.from_speed) table.put("down_from", mode.down_from_speed);
  if (mode.pwm == PwmModel::kAngles) {
    toml::array angles;
    // Rows by modulation start with their m: m 0.5 with angles 10 and 20 gives [[0.5, 10.0,
    // 20.0]]. Without m there is one pattern, written flat as [10.0, 20.0], and the loop stops
    // after the first row.
    for (const AngleRow& row : mode.angle_rows) {
      toml::array values;
      if (mode.angles_by_m) values.push_back(row.m);
      for (const double a : row.angles) values.push_back(a);
      if (!mode.angles_by_m) {
        angles = std::move(values);
        break;
      }
      angles.push_back(std::move(values));
    }
    table.put("angles", std::move(angles));
  } else if (mode.pwm != PwmModel::kSegments) {
    // Index casts again tie the enums to the order of the rows' choices. A segments mode writes
    // neither key.
    table.choice("pwm", static_cast<std::size_t>(mode.pwm)).choice("sampling", static_cast<std::size_t>(mode.sampling));
  }
  if (mode.three_level) table.choice("three_level", static_cast<std::size_t>(*mode.three_level));
  // One point at speed 0 is a constant and becomes a plain number, amplitude = 0.8. A single point
  // at another speed stays a list, [[50.0, 0.8]], as its speed would be lost otherwise.
  if (mode.amplitude.size() == 1 && mode.amplitude.front().speed == 0) {
    table.put("amplitude", mode.amplitude.front().m);
  } else if (!mode.amplitude.empty()) {
    toml::array points;
    for (const AmplitudePoint& point : mode.amplitude) points.push_back(toml::array{point.speed, point.m});
    table.put("amplitude", std::move(points));
  }
  // Ends here because a free carrier has no pulse count tied to the fundamental, and its
  // fundamental comes from the slope.
  if (mode.free_carrier()) {
    table.put("hz_per_speed", mode.hz_per_speed);
    table.put("carrier", write_carrier(mode.carrier));
    return table.take();
  }
  // An angles mode needs no count, as its pattern was written above.
  if (mode.pwm == PwmModel::kSegments) {
    table.put("segments", mode.segments);
  } else if (mode.pwm != PwmModel::kAngles) {
    table.put("pulses", mode.pulses);
  }
  // Ends before the fixed frequencies, which apply only to a mode that does not follow the speed.
  if (mode.follows_speed()) {
    table.put("hz_per_speed", mode.hz_per_speed);
    return table.take();
  }
  if (mode.powering_note.empty()) {
    table.put("hz", mode.powering_hz);
  } else {
    table.put("note", mode.powering_note);
  }
  // Chosen apart from the powering one, so a mode may name a note for one and give hz for the
  // other.
  if (mode.unpowered_note.empty()) {
    table.put("unpowered_hz", mode.unpowered_hz);
  } else {
    table.put("unpowered_note", mode.unpowered_note);
  }
  return table.take();
}

}  // namespace

// toml++ sorts a table's keys when it prints, so the order of the puts does not show in the text.
// The notch names are written in full, even those the loader had made up itself.
std::string write_drive_definition(const DriveDefinition& drive) {
  toml::array names;
  for (const std::string& name : drive.notch_names) names.push_back(name);
  Written root(KeyTable::kTop);
  root.put("format", kDefinitionFormat).put("name", drive.name).put("description", drive.description);
  root.put("lever", Written(KeyTable::kLever)
                        .put("powering", drive.powering_notches)
                        .put("braking", drive.braking_notches)
                        .put("effort_per_notch", drive.effort_per_notch)
                        .choice("gain", drive.gain_law == GainLaw::kSignedSqrt ? 0 : 1)
                        .put("names", std::move(names))
                        .take());
  root.put("speed", Written(KeyTable::kSpeed)
                        .put("traction", drive.traction)
                        .put("resistance_speed", drive.resistance_speed)
                        .put("step", drive.step_scale)
                        .take());
  root.put("display", Written(KeyTable::kDisplay)
                          .put("unit", drive.speed_unit)
                          .put("unit_per_speed", drive.unit_per_speed)
                          .put("speed_full_scale", drive.speed_full_scale)
                          .put("ramp_gain", drive.ramp_gain)
                          .take());
  root.put("modulation", Written(KeyTable::kModulation).put("full_speed", drive.full_modulation_speed).take());
  // A divisor of 0 means the drive has no [notes] table; written out, it would stand for a
  // division by 0.
  if (drive.note_divisor > 0) root.put("notes", Written(KeyTable::kNotes).put("divisor", drive.note_divisor).take());
  toml::array modes;
  for (const ModeDefinition& mode : drive.modes) modes.push_back(write_mode(mode));
  root.put("modes", std::move(modes));
  if (!drive.braking_modes.empty()) {
    toml::array braking;
    for (const ModeDefinition& mode : drive.braking_modes) braking.push_back(write_mode(mode));
    root.put("braking_modes", std::move(braking));
  }
  // Two levels is the default, and three_level goes with the table because the loader refuses it
  // unless levels is 3.
  if (drive.levels != 2) {
    root.put("inverter", Written(KeyTable::kInverter)
                             .put("levels", std::int64_t{drive.levels})
                             .choice("three_level", static_cast<std::size_t>(drive.three_level))
                             .take());
  }
  // Taken out of its Written first, as write_sound inserts into a plain toml::table. root must not
  // be used after this.
  toml::table written = root.take();
  write_sound(drive, written);
  std::ostringstream out;
  out << written << '\n';
  // str on an rvalue stream can hand over its buffer instead of copying the text.
  return std::move(out).str();
}

}  // namespace zarn
