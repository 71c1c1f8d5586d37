/*
 * Checks at load that full power cannot carry the speed past its cap, and that each mode the speed
 * can reach keeps its fundamental and locked carrier in bounds. The mode check walks the schedule
 * upward and tests only the ends of each mode's stretch, which is enough because these frequencies
 * stay fixed or rise in proportion to the speed. The fault helpers return an empty string for a
 * good value, otherwise the words of the message.
 */
#include "drive/definition_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "drive/definition_keys.hpp"

namespace zarn {

namespace {

std::string hz_text(double hz) { return shortest(hz) + " Hz"; }

// A fundamental within its bounds, or the reason it is not.
std::string fundamental_fault(double hz) {
  if (hz >= kMinFundamentalHz && hz < kMaxFundamentalHz) return {};
  return "would be " + hz_text(hz) + ": a fundamental must be from " + shortest(kMinFundamentalHz) +
         " Hz up to below " + shortest(kMaxFundamentalHz);
}

// A locked carrier, segments (or a compared carrier's pulses) × fundamental,
// below the free carriers' bound.
std::string locked_carrier_fault(double hz, const ModeDefinition& mode) {
  // Without segments the count comes from pulses; if that is 0 too, the product is 0 and passes.
  const bool pulses = mode.segments == 0;
  const std::int32_t count = pulses ? mode.pulses : mode.segments;
  const double carrier = hz * count;
  // 21 segments at 500 Hz make 10500 Hz and pass; at 525 Hz they make 11025, which is refused.
  if (carrier < kMaxCarrierHz) return {};
  return "its carrier, " + std::to_string(count) + (pulses ? " pulses × " : " segments × ") + hz_text(hz) +
         ", would be " + hz_text(carrier) + ": must be below " + shortest(kMaxCarrierHz) +
         " (four frames a segment)";
}

}  // namespace

double speed_limit(const DriveDefinition& drive) {
  return notch_gain(drive, drive.lever_min()) * drive.resistance_speed;
}

void check_speed_limit(const DriveDefinition& drive, const TableReader& speed) {
  const double limit = speed_limit(drive);
  // Negated so that NaN is refused as well; a plain greater-than test would let it through.
  if (!(limit <= kMaxSpeedLimit)) {
    speed.fail("traction", "full power could reach a speed of " + shortest(limit) +
                               " (gain × resistance_speed): at most " + shortest(kMaxSpeedLimit));
  }
}

void check_modes_reachable(const DriveDefinition& drive, const std::vector<ModeDefinition>& modes,
                           const TableReader& top, std::string_view key) {
  const double limit = speed_limit(drive);
  const toml::array& entries = top.array(key);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const ModeDefinition& m = modes[i];
    if (m.from_speed > limit) break;  // no speed reaches it, nor any after it
    // With modes from 0, 30 and 200 and a limit of 130, the first is checked up to 30, the second
    // up to 130, the third not at all.
    const double until = i + 1 < modes.size() ? std::min(modes[i + 1].from_speed, limit) : limit;
    // Entry i must be the table modes[i] was read from, or the message would name the wrong mode.
    const TableReader mode(top.origin(), std::string(key) + "[" + std::to_string(i) + "]", KeyTable::kMode,
                           *entries[i].as_table());
    const auto fail_if = [&](std::string_view key, const std::string& speed_words, const std::string& fault) {
      if (!fault.empty()) mode.fail(key, speed_words + fault);
    };
    if (!m.follows_speed()) {
      // A fixed fundamental, powering and not.
      const std::string_view powering_key = m.powering_note.empty() ? "hz" : "note";
      // Without a key of its own the unpowered value is the powering one, so its fault is told at
      // the powering key.
      const std::string_view unpowered_key =
          mode.has("unpowered_note") ? "unpowered_note" : mode.has("unpowered_hz") ? "unpowered_hz" : powering_key;
      fail_if(powering_key, "the fundamental ", fundamental_fault(m.powering_hz));
      fail_if(unpowered_key, "the unpowered fundamental ", fundamental_fault(m.unpowered_hz));
      fail_if(powering_key, "", locked_carrier_fault(m.powering_hz, m));
      fail_if(unpowered_key, "unpowered, ", locked_carrier_fault(m.unpowered_hz, m));
      continue;
    }
    // A fundamental that follows the speed: lowest at the mode's from, highest at its end.
    const std::string at_until = "at speed " + shortest(until) + " the fundamental ";
    const double top_hz = until * m.hz_per_speed;
    // Only the upper bound counts here: a free carrier allows a fundamental near 0, and a locked
    // mode's lower end is tested below.
    fail_if("hz_per_speed", at_until, top_hz < kMaxFundamentalHz ? std::string() : fundamental_fault(top_hz));
    if (m.free_carrier()) {
      // Thresholds too close together make the slope overflow. Reading modes[i + 1] relies on a
      // sweep being refused in the last mode.
      if (m.carrier.law == CarrierLaw::kSweep && !std::isfinite(m.carrier.hz_per_speed)) {
        const TableReader carrier(top.origin(), mode.qualified("carrier"), KeyTable::kCarrier, mode.table("carrier"));
        carrier.fail("sweep", "from speed " + shortest(m.from_speed) + " to " + shortest(modes[i + 1].from_speed) +
                                  " is too short a range to sweep across");
      }
      continue;  // the fundamental may be 0 there, at standstill; the carrier was checked as read
    }
    // A from of 0 gives 0 Hz, under the minimum, so a locked mode that follows the speed cannot
    // start at standstill.
    fail_if("hz_per_speed", "at speed " + shortest(m.from_speed) + " the fundamental ",
            fundamental_fault(m.from_speed * m.hz_per_speed));
    fail_if("hz_per_speed", "at speed " + shortest(until) + " ", locked_carrier_fault(top_hz, m));
  }
}

}  // namespace zarn
