/*
 * Converts between the text of a lever script and its list of steps, with ticks as the one unit of
 * time kept. Parsing walks the text once, comma by comma, checks position and duration, and stops
 * at the first fault. Errors travel as strings, where empty means success; only the three-argument
 * overload turns one into an exception. Writing goes the other way and merges runs, so the text
 * can have fewer steps than the list it came from.
 */
#include "drive/lever_script.hpp"

#include <charconv>
#include <string>

#include "drive/drive_model.hpp"
#include "drive/printable.hpp"

namespace zarn {

namespace {

std::string quoted(std::string_view text) {
  std::string out(1, '"');
  // The cut is made on the raw bytes; escaping comes later, once for the whole message, so no
  // escape sequence is ever cut in half.
  out += shown(text);
  out += '"';
  return out;
}

std::string step_name(std::size_t index, std::string_view text) {
  return "step " + std::to_string(index + 1) + " " + quoted(text);
}

bool all_digits(std::string_view s) {
  // An empty string counts as no number, which is what refuses "t", ".5s" and "5.s".
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whole digits into a count, or false if it does not fit below the limit.
bool parse_count(std::string_view digits, std::int64_t limit, std::int64_t& out) {
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // This asks whether value * 10 + digit would pass the limit, without computing it, so a long
    // row of digits cannot overflow. With limit 99, value 9 and digit 9 give 9 > 90 / 10, which is
    // false, and 99 is accepted; any third digit after it is refused. On failure `out` keeps its
    // old value.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// "40t" or "12.5s" into ticks; an empty string on success, else the reason.
std::string parse_duration(std::string_view text, std::int64_t& ticks) {
  if (text.empty()) return "no duration after ':'";
  const char unit = text.back();
  const std::string_view number = text.substr(0, text.size() - 1);
  const std::string too_long = "duration is longer than 24 hours";
  if (unit == 't') {
    if (!all_digits(number)) return "duration " + quoted(text) + " is not a whole number of ticks";
    if (!parse_count(number, kMaxScriptTicks, ticks)) return too_long;
  } else if (unit == 's') {
    const auto dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
    if (!all_digits(whole) || (dot != std::string_view::npos && !all_digits(fraction))) {
      return "duration " + quoted(text) + " is not a number of seconds";
    }
    // Seconds as an exact decimal. A tick is 0.05 s, so beyond trailing zeros
    // at most two decimals can name a whole number of ticks.
    std::string_view decimals = fraction.substr(0, fraction.find_last_not_of('0') + 1);
    std::int64_t seconds = 0;
    // The limit is 86400 whole seconds. A fraction can still go past it, as in "86400.05s", so the
    // sum is tested again below.
    if (!parse_count(whole, kMaxScriptTicks / kTicksPerSecond, seconds)) return too_long;
    std::int64_t hundredths = 0;
    // No decimals left parses as 0, so "12s" and "12.00s" take the same path.
    if (decimals.size() > 2 || !parse_count(decimals, 99, hundredths)) {
      return "duration " + quoted(text) + " is not a whole multiple of 0.05 s";
    }
    // A single decimal stands for tenths: "12.5s" gives 5, then 50 hundredths, and 12 * 20 + 50 /
    // 5 = 250 ticks.
    if (decimals.size() == 1) hundredths *= 10;
    if (hundredths % 5 != 0) return "duration " + quoted(text) + " is not a whole multiple of 0.05 s";
    ticks = seconds * kTicksPerSecond + hundredths / 5;
    if (ticks > kMaxScriptTicks) return too_long;
  } else {
    return "duration " + quoted(text) + " needs the unit t (ticks) or s (seconds)";
  }
  if (ticks == 0) return "duration is zero";
  return {};
}

}  // namespace

std::string parse_lever_script(std::string_view text, LeverScript& script, int lever_min, int lever_max) {
  script.clear();
  // Comment lines before the steps: a record's line naming its drive.
  while (text.starts_with('#')) {
    const std::size_t end = text.find('\n');
    // A comment with no line end uses up the whole text, and the empty step left over then fails
    // below.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::int64_t total = 0;
  std::size_t begin = 0;
  for (std::size_t index = 0;; ++index) {
    // Without a further comma the step runs to the end of the text. An empty text or a trailing
    // comma therefore yields an empty step, which is refused for its missing colon.
    const std::size_t end = std::min(text.find(',', begin), text.size());
    const std::string_view step = text.substr(begin, end - begin);
    const auto fail = [&](const std::string& why) {
      // Steps before the bad one are already stored, so they are dropped to keep the promise of an
      // empty script on error.
      script.clear();
      return printable(step_name(index, step) + ": " + why);
    };

    const auto colon = step.find(':');
    if (colon == std::string_view::npos) return fail("expected POS:DURATION");
    const std::string_view pos_text = step.substr(0, colon);
    int position = 0;
    const auto [ptr, ec] = std::from_chars(pos_text.data(), pos_text.data() + pos_text.size(), position);
    // The shape is tested before the range: a number too big for int still has all its digits
    // consumed, so it passes here and is reported as outside the lever's range. from_chars takes
    // no leading blank or plus sign.
    if (pos_text.empty() || ec == std::errc::invalid_argument || ptr != pos_text.data() + pos_text.size()) {
      return fail("lever position " + quoted(pos_text) + " is not an integer");
    }
    // On overflow from_chars leaves `position` at 0, which could pass as a valid position, so the
    // error code has to be tested too.
    if (ec == std::errc::result_out_of_range || position < lever_min || position > lever_max) {
      return fail("lever position " + shown(pos_text) + " is outside " + std::to_string(lever_min) + " to " +
                  std::to_string(lever_max));
    }
    std::int64_t ticks = 0;
    if (const std::string why = parse_duration(step.substr(colon + 1), ticks); !why.empty()) return fail(why);
    total += ticks;
    // Each step is within the limit by itself; this bounds their sum, and testing at every step
    // keeps the sum small.
    if (total > kMaxScriptTicks) return fail("the script is longer than 24 hours of sound");
    script.push_back({position, ticks});

    if (end == text.size()) break;
    begin = end + 1;
  }
  return {};
}

LeverScript parse_lever_script(std::string_view text, int lever_min, int lever_max) {
  LeverScript script;
  if (std::string error = parse_lever_script(text, script, lever_min, lever_max); !error.empty()) {
    throw ScriptError(error);
  }
  return script;
}

std::string default_lever_script(int lever_min, int lever_max) {
  // Position 0 is the coasting step, so the range is expected to include it. For -5 and 6 this
  // gives the text of kDefaultLeverScript.
  return std::to_string(lever_min) + ":60s,0:10s," + std::to_string(lever_max) + ":30s";
}

std::string write_lever_script(const LeverScript& script) {
  std::string text;
  for (std::size_t i = 0; i < script.size();) {
    const int position = script[i].position;
    std::int64_t ticks = 0;
    // Steps of no ticks are absorbed whatever their position, so equal positions on both sides of
    // one still merge: 5 for 10 ticks, 3 for 0, 5 for 10 becomes "5:1s". The first step matches
    // its own position, so the outer loop moves on each time.
    for (; i < script.size() && (script[i].position == position || script[i].ticks == 0); ++i) {
      ticks += script[i].ticks;
    }
    // Reached when a run holds nothing but empty steps, such as one at the start of the script.
    if (ticks == 0) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(position) + ':' + std::to_string(ticks / kTicksPerSecond);
    // A tick is 0.05 s: two decimals at most, the second one 0 or 5.
    const auto hundredths = static_cast<int>(ticks % kTicksPerSecond * 5);
    if (hundredths != 0) {
      text += '.';
      text += static_cast<char>('0' + hundredths / 10);
      if (hundredths % 10 != 0) text += '5';
    }
    text += 's';
  }
  return text;
}

std::int64_t total_ticks(const LeverScript& script) {
  std::int64_t total = 0;
  for (const LeverStep& step : script) total += step.ticks;
  return total;
}

}  // namespace zarn
