#include <cstdint>
#include <sstream>

#include "drive/drive_definition.hpp"
#include "drive/toml.hpp"

namespace zarn {

namespace {

toml::table write_carrier(const CarrierDefinition& c) {
  toml::table table;
  const auto frequency = [](toml::table& into, const std::string& note, double hz) {
    if (note.empty()) {
      into.insert("hz", hz);
    } else {
      into.insert("note", note);
    }
  };
  switch (c.law) {
    case CarrierLaw::kLocked:
      break;
    case CarrierLaw::kConstant:
      frequency(table, c.note, c.hz);
      break;
    case CarrierLaw::kSweep:
      table.insert("sweep", toml::array{c.hz, c.until_hz});
      break;
    case CarrierLaw::kSteps: {
      toml::array steps;
      for (const CarrierStep& step : c.steps) {
        toml::table s{{"from", step.from_speed}};
        frequency(s, step.note, step.hz);
        steps.push_back(std::move(s));
      }
      table.insert("steps", std::move(steps));
      break;
    }
  }
  if (c.dither_percent > 0 || c.seed != 0) {
    table.insert("dither", c.dither_percent);
    table.insert("seed", static_cast<std::int64_t>(c.seed));
  }
  return table;
}

}  // namespace

std::string write_drive_definition(const DriveDefinition& drive) {
  toml::array names;
  for (const std::string& name : drive.notch_names) names.push_back(name);
  toml::table root{
      {"name", drive.name},
      {"description", drive.description},
      {"lever", toml::table{{"powering", drive.powering_notches},
                            {"braking", drive.braking_notches},
                            {"effort_per_notch", drive.effort_per_notch},
                            {"gain", drive.gain_law == GainLaw::kSignedSqrt ? "signed-sqrt" : "linear"},
                            {"names", std::move(names)}}},
      {"speed", toml::table{{"traction", drive.traction},
                            {"resistance_speed", drive.resistance_speed},
                            {"step", drive.step_scale}}},
      {"display", toml::table{{"unit", drive.speed_unit},
                              {"unit_per_speed", drive.unit_per_speed},
                              {"speed_full_scale", drive.speed_full_scale},
                              {"ramp_gain", drive.ramp_gain}}},
      {"modulation", toml::table{{"full_speed", drive.full_modulation_speed}}},
  };
  if (drive.note_divisor > 0) root.insert("notes", toml::table{{"divisor", drive.note_divisor}});
  toml::array modes;
  for (const ModeDefinition& mode : drive.modes) {
    toml::table table{{"name", mode.name}, {"from", mode.from_speed}};
    if (mode.free_carrier()) {
      table.insert("hz_per_speed", mode.hz_per_speed);
      table.insert("carrier", write_carrier(mode.carrier));
      modes.push_back(std::move(table));
      continue;
    }
    table.insert("segments", mode.segments);
    if (mode.follows_speed()) {
      table.insert("hz_per_speed", mode.hz_per_speed);
    } else {
      if (mode.powering_note.empty()) {
        table.insert("hz", mode.powering_hz);
      } else {
        table.insert("note", mode.powering_note);
      }
      if (mode.unpowered_note.empty()) {
        table.insert("unpowered_hz", mode.unpowered_hz);
      } else {
        table.insert("unpowered_note", mode.unpowered_note);
      }
    }
    modes.push_back(std::move(table));
  }
  root.insert("modes", std::move(modes));
  std::ostringstream out;
  out << root << '\n';
  return std::move(out).str();
}

}  // namespace zarn
