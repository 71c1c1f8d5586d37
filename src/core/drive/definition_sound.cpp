/*
 * Converts the sound part of a drive between TOML tables and a SoundDefinition, in both
 * directions. read_sound gathers motor, gear, cab and source into a local value, has a plan made
 * from it, and stores both in the drive only after the loudest sample proves to fit. write_sound
 * is its counterpart: it leaves out what equals "not given", so that its output passes the same
 * checks when read again.
 */
#include "drive/definition_sound.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace zarn {

namespace {

constexpr double kFullScale = 32767;

}  // namespace

// The lever, the speed limit and both mode lists must be final before the call: a mode added later
// would be missing from the highest fundamental.
void read_sound(const TableReader& top, DriveDefinition& drive, double fastest) {
  const std::string_view origin = top.origin();
  SoundDefinition sound;
  if (top.has("motor")) {
    const TableReader motor(origin, "motor", KeyTable::kMotor, top.table("motor"));
    motor.check_keys();
    // resistance and inductance are required once [motor] exists, the other two are not. A back
    // EMF of 0 stands for none, and the writer omits it.
    sound.motor = MotorDefinition{motor.number("resistance"), motor.number("inductance"),
                                  motor.has("dc_link_volts") ? motor.number("dc_link_volts") : kDefaultDcLinkVolts,
                                  motor.has("back_emf_per_hz") ? motor.number("back_emf_per_hz") : 0};
  }
  // The highest fundamental any tick can ask: a mode's fixed ones, or its slope at the top speed.
  for (const auto* modes : {&drive.modes, &drive.braking_modes}) {
    for (const ModeDefinition& mode : *modes) {
      // The running maximum takes part itself, so the result covers both lists. At a top speed of
      // 110, a mode with slope 2 asks for 220 Hz and outweighs a fixed 40 Hz.
      sound.max_fundamental_hz = std::max({sound.max_fundamental_hz, mode.powering_hz, mode.unpowered_hz,
                                           mode.hz_per_speed * fastest});
    }
  }
  if (top.has("gear")) {
    const TableReader gear(origin, "gear", KeyTable::kGear, top.table("gear"));
    gear.check_keys();
    sound.gear = GearDefinition{gear.number("hz_per_speed"), gear.number("level_db")};
    // Tested at the top speed, where the tone is highest; the negated <= also refuses NaN.
    if (!(sound.gear->hz_per_speed * fastest <= kMaxGearHz)) {
      // Rounded for the message only: the tone to whole Hz, the speed to two decimals, so 123.456
      // shows as 123.46.
      gear.fail("hz_per_speed", "the tone would reach " + shortest(std::round(sound.gear->hz_per_speed * fastest)) +
                                    " Hz at the top speed (" + shortest(std::round(fastest * 100) / 100) +
                                    "): at most " + shortest(kMaxGearHz));
    }
  }
  if (top.has("cab")) {
    const TableReader cab(origin, "cab", KeyTable::kCab, top.table("cab"));
    cab.check_keys();
    CabDefinition c;
    if (cab.has("lowpass_hz")) c.lowpass_hz = cab.number("lowpass_hz");
    if (cab.has("rolling_db")) {
      c.rolling = true;
      c.rolling_db = cab.number("rolling_db");
    }
    if (cab.has("seed")) {
      // rolling_db must have been handled before this, as a seed without noise to feed is refused.
      if (!c.rolling) cab.fail("seed", "seeds the rolling noise: give rolling_db too");
      c.seed = static_cast<std::uint64_t>(cab.integer("seed"));
    }
    // A low-pass of 0 means no filter, so a [cab] that sets neither part would do nothing and is
    // refused.
    if (c.lowpass_hz == 0 && !c.rolling) cab.fail("lowpass_hz", "give lowpass_hz, rolling_db or both");
    sound.cab = c;
  }
  if (top.has("sound")) {
    const TableReader table(origin, "sound", KeyTable::kSound, top.table("sound"));
    table.check_keys();
    if (table.has("source")) {
      // The choice's index becomes the enum's value and write_sound casts it back, so the row's
      // choices and SoundSource must keep the same order.
      sound.source = static_cast<SoundSource>(table.choice("source"));
      // This relies on [motor] having been read above, wherever the tables stand in the text.
      if (sound.source == SoundSource::kCurrent && !sound.motor) {
        table.fail("source", "\"current\" is the motor's: give [motor] (resistance, inductance)");
      }
    }
  }
  // The gain's limit (15000 × |gain| in 16 bits) holds already; the gear, the
  // noise and the low-pass's overshoot add to it.
  const double max_gain =
      std::max(std::abs(notch_gain(drive, drive.lever_min())), std::abs(notch_gain(drive, drive.lever_max())));
  // Planned only now, since the plan takes the finished parts and the highest fundamental.
  const SoundPlan plan = plan_sound(sound, {}, drive.speed_full_scale);
  const double loudest = loudest_sample(plan, max_gain);
  if (!(loudest <= kFullScale)) {
    // Picks one key to blame: the gear's level if there is a gear, else the rolling noise, else
    // the low-pass. The reader is built for the matching table so that the message gets the right
    // path and line.
    const bool gear = sound.gear.has_value();
    const bool rolling = sound.cab && sound.cab->rolling;
    const TableReader at(origin, gear ? "gear" : "cab", gear ? KeyTable::kGear : KeyTable::kCab,
                         top.table(gear ? "gear" : "cab"));
    at.fail(gear ? "level_db" : rolling ? "rolling_db" : "lowpass_hz",
            "the loudest sample could reach " + shortest(std::ceil(loudest)) +
                " (15000 × the largest gain, the gear's tone × 1.5 and the noise, through the low-pass's "
                "overshoot): beyond 16 bits, at most 32767");
  }
  drive.sound = sound;
  drive.sound_plan = plan;
}

void write_sound(const DriveDefinition& drive, toml::table& root) {
  const SoundDefinition& sound = drive.sound;
  // The default source, kLegs, is not written, so a drive that only uses defaults gets no [sound]
  // table.
  if (sound.source != SoundSource::kLegs) {
    const KeySpec& row = *find_key(KeyTable::kSound, "source");
    toml::table table;
    table.insert("source", row.choices.at(static_cast<std::size_t>(sound.source)));
    root.insert("sound", std::move(table));
  }
  if (sound.motor) {
    // dc_link_volts is written even when it came from the default, which fixes the value in the
    // text.
    toml::table motor{{"resistance", sound.motor->resistance},
                      {"inductance", sound.motor->inductance},
                      {"dc_link_volts", sound.motor->dc_link_volts}};
    if (sound.motor->back_emf_per_hz > 0) motor.insert("back_emf_per_hz", sound.motor->back_emf_per_hz);
    root.insert("motor", std::move(motor));
  }
  if (sound.gear) {
    root.insert("gear", toml::table{{"hz_per_speed", sound.gear->hz_per_speed}, {"level_db", sound.gear->level_db}});
  }
  if (sound.cab) {
    toml::table table;
    if (sound.cab->lowpass_hz > 0) table.insert("lowpass_hz", sound.cab->lowpass_hz);
    if (sound.cab->rolling) {
      // The seed goes out only along with rolling_db, because the reader refuses it alone. It was
      // read as an int64, so the cast gives back the same number.
      table.insert("rolling_db", sound.cab->rolling_db);
      table.insert("seed", static_cast<std::int64_t>(sound.cab->seed));
    }
    root.insert("cab", std::move(table));
  }
}

}  // namespace zarn
