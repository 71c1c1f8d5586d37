// The drive's words as the front ends show them.
#include "drive/drive_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/builtin_drive.hpp"

namespace zarn {
namespace {

using namespace test;  // the built-in's shorthands

TEST(DriveNames, EveryNotchAndNothingOffTheLever) {
  const char* const kNames[] = {"P5", "P4", "P3", "P2", "P1", "N", "B1", "B2", "B3", "B4", "B5", "B6"};
  for (int position = -5; position <= 6; ++position) EXPECT_EQ(notch_name(position), kNames[position + 5]);
  for (const int off : {-6, 7, -2147483647 - 1, 2147483647}) EXPECT_TRUE(notch_name(off).empty()) << off;
}

TEST(DriveNames, ModesAndTheNoteEachTickSounds) {
  struct Case {
    ModeCode mode;
    const char* name;
    const char* powering_note;  // lever -5 .. -1; "" in a synchronous mode
  };
  const Case kCases[] = {
      {0, "async F4", "F4"},          {-1, "async G4", "G4"},         {-2, "async A4", "A4"},
      {-3, "async B\u266d4", "B\u266d4"}, {-4, "async C5", "C5"},     {-5, "async D5", "D5"},
      {-6, "async E\u266d5", "E\u266d5"}, {-7, "async F5", "F5"},     {-8, "async G5", "G5"},
      {15, "sync 15 pulses", ""},     {9, "sync 9 pulses", ""},       {5, "sync 5 pulses", ""},
      {3, "sync 3 pulses", ""},       {1, "1 pulse", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(mode_name(c.mode), c.name);
    const bool async = *c.powering_note != '\0';
    for (int lever = -5; lever <= 6; ++lever) {
      // Coasting and braking in any asynchronous step sound G5.
      const std::string_view note = lever < 0 ? c.powering_note : async ? "G5" : "";
      EXPECT_EQ(sounding_note(c.mode, lever), note) << c.name << " at " << lever;
      EXPECT_EQ(sounding_mode_name(c.mode, lever), async ? "async " + std::string(note) : c.name)
          << c.name << " at " << lever;
    }
  }
  for (const ModeCode none : {-9, 2, 4, 16, 54}) {
    EXPECT_TRUE(mode_name(none).empty()) << none;
    EXPECT_TRUE(sounding_note(none, -5).empty()) << none;
    EXPECT_TRUE(sounding_mode_name(none, -5).empty()) << none;
  }
  EXPECT_TRUE(sounding_note(0, 7).empty());
  EXPECT_TRUE(sounding_mode_name(0, -6).empty());
}

// A free carrier beside its mode's name: hertz as the definition writes
// them, the shortest text that reads back, plain unless the exponent form is
// shorter, the same on every platform.
TEST(DriveNames, AFreeCarriersTextWritesHertzAsTheyReadBack) {
  struct Case {
    CarrierLaw law;
    double hz;
    double until_hz;  // a sweep's
    const char* note;
    double dither_percent;
    const char* text;
  };
  const Case kCases[] = {
      {CarrierLaw::kConstant, 1050, 0, "", 0, "1050 Hz"},
      {CarrierLaw::kConstant, 10000, 0, "", 0, "10000 Hz"},  // not 1e+04
      {CarrierLaw::kConstant, 0.1, 0, "", 0, "0.1 Hz"},
      {CarrierLaw::kConstant, 1e-7, 0, "", 0, "1e-07 Hz"},   // shorter than 0.0000001
      {CarrierLaw::kConstant, 440, 0, "A4", 0, "A4"},
      {CarrierLaw::kSweep, 400, 1200.125, "", 0, "400 to 1200.125 Hz"},
      {CarrierLaw::kConstant, 1 / 3.0, 0, "", 2.5, "0.3333333333333333 Hz \u00b1 2.5 %"},
  };
  for (const Case& c : kCases) {
    ModeDefinition mode{};
    mode.carrier.law = c.law;
    mode.carrier.hz = c.hz;
    mode.carrier.until_hz = c.until_hz;
    mode.carrier.note = c.note;
    mode.carrier.dither_percent = c.dither_percent;
    EXPECT_EQ(carrier_text(mode), c.text) << c.text;
  }
}

}  // namespace
}  // namespace zarn
