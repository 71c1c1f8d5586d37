/*
 * Looks up rows of the key list and puts them into words for messages and docs. A number's limits
 * go through range_words in both, so the two agree, and figures are written by shortest. find_key
 * wants the exact name, while nearest_key takes a name that may have no row and picks the closest
 * by edit distance. The functions read the constant list and keep no state, so they need no order
 * of calls.
 */
#include "drive/definition_keys.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zarn {

namespace {

// The largest int64 is not a double: converted, it rounds up to 2^63, which is why bound prints
// that value as "2^63 − 1".
constexpr double kTwoTo63 = 9223372036854775808.0;  // beyond any int64: "2^63 − 1" in the docs

// Edits from one name to the other, a swap of two neighbours counting one
// (optimal string alignment).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::size_t> d((n + 1) * (m + 1));
  // Cell (i, j) holds the distance between the first i letters of a and the first j of b, in rows
  // of m + 1 cells.
  const auto at = [m1 = m + 1, &d](std::size_t i, std::size_t j) -> std::size_t& { return d[i * m1 + j]; };
  for (std::size_t i = 0; i <= n; ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= m; ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
      // Two swapped neighbours cost one edit on top of the cell before both: `segmnets` to
      // `segments` is 1 here, where changes alone would count 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, at(i - 2, j - 2) + 1);
      at(i, j) = best;
    }
  }
  return at(n, m);
}

std::string bound(double v) { return v >= kTwoTo63 ? "2^63 − 1" : shortest(v); }

// Looks at the low end only, so a range with a finite top, such as speed_full_scale's, counts too
// and is worded "above 0 and at most …".
bool is_positive(const KeyRange& r) { return r.low == 0 && !r.low_included; }

// The range in words, as the docs' limits and the messages share them: "1 to
// 12", "positive", "from 1 up to below 11025".
std::string range_words(const KeyRange& r) {
  const bool open_top = std::isinf(r.high);
  if (open_top) {
    if (is_positive(r)) return "positive";
    if (r.low == 0 && r.low_included) return "0 or more";
    return (r.low_included ? "at least " : "above ") + shortest(r.low);
  }
  const std::string top = r.high_included ? " to " + bound(r.high) : " up to below " + bound(r.high);
  if (is_positive(r)) return "above 0 and" + (r.high_included ? " at most " + bound(r.high) : " below " + bound(r.high));
  return "from " + shortest(r.low) + top;
}

std::string type_words(const KeySpec& key) {
  // A shape wins over the type, so amplitude, a number by type, can also be shown as an array of
  // points.
  if (!key.shape.empty()) return std::string(key.shape);
  switch (key.type) {
    case KeyType::kText:
    case KeyType::kChoice:
      return "string";
    case KeyType::kInteger:
      return "integer";
    case KeyType::kNumber:
      return "number";
    case KeyType::kTable:
      return "table";
    case KeyType::kArray:
      return "array";
  }
  return {};
}

std::string limit_words(const KeySpec& key) {
  std::string words;
  switch (key.type) {
    case KeyType::kText:
      words = (key.range.low == 0 ? "up to " : shortest(key.range.low) + " to ") + shortest(key.range.high) + " bytes";
      break;
    case KeyType::kChoice:
      for (const std::string_view choice : key.choices) {
        // Rows with fewer than three choices leave the remaining slots empty.
        if (choice.empty()) continue;
        if (!words.empty()) words += " or ";
        words += "`\"" + std::string(choice) + "\"`";
      }
      break;
    case KeyType::kInteger:
      words = key.range.low == key.range.high ? shortest(key.range.low)
                                              : "from " + shortest(key.range.low) + " to " + bound(key.range.high);
      break;
    case KeyType::kNumber:
      words = range_words(key.range) + (std::isinf(key.range.high) ? ", finite" : "");
      break;
    case KeyType::kTable:
      break;
    case KeyType::kArray:
      // An array without a range has an infinite high end and gets no count here; its row can say
      // more in `also`.
      if (!std::isinf(key.range.high)) words = shortest(key.range.low) + " to " + shortest(key.range.high) + " entries";
      break;
  }
  if (!key.also.empty()) words += (words.empty() ? "" : "; ") + std::string(key.also);
  return words;
}

}  // namespace

// The pointer is into the constant list, so it stays valid for the whole program and nobody frees
// it.
const KeySpec* find_key(KeyTable table, std::string_view name) {
  for (const KeySpec& key : kDefinitionKeys) {
    if (key.table == table && key.name == name) return &key;
  }
  return nullptr;
}

std::string_view nearest_key(KeyTable table, std::string_view name) {
  std::string_view nearest;
  // One more than the edits allowed, since d must be below it: 8 letters allow 2 edits, 2 letters
  // allow 1. On a tie the earlier row stays.
  std::size_t best = std::max<std::size_t>(1, name.size() / 3) + 1;
  for (const KeySpec& key : kDefinitionKeys) {
    if (key.table != table) continue;
    const std::size_t d = edit_distance(name, key.name);
    if (d < best) {
      best = d;
      nearest = key.name;
    }
  }
  return nearest;
}

std::string shortest(double value) {
  // Negative zero equals 0 as well, so it is written without a sign.
  if (value == 0) return "0";
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  // The fewest significant digits that read back to the value, from
  // printf's correctly rounded %e (the web build's library has no
  // floating-point to_chars), then written without an exponent where one
  // fits in 16 places either way.
  std::array<char, 40> text{};
  int precision = 0;
  // 17 significant digits, reached at precision 16, are enough for any double to read back, so the
  // loop ends with a text that does.
  for (; precision < 17; ++precision) {
    std::snprintf(text.data(), text.size(), "%.*e", precision, value);
    if (std::strtod(text.data(), nullptr) == value) break;
  }
  const std::string e(text.data());
  const std::size_t at = e.find('e');
  const int exponent = std::atoi(e.c_str() + at + 1);
  const bool negative = e[0] == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < at; ++i) {
    if (e[i] != '.') digits += e[i];
  }
  std::string out = negative ? "-" : "";
  // The digits now stand without sign or point: 129.74 gives "12974" and exponent 2. Past these
  // limits the exponent stays, as in 1e-7.
  if (exponent < -6 || exponent > 15) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    return out + "e" + std::to_string(exponent);
  }
  // 0.001 has digits "1" and exponent -3, so two zeros follow the point.
  if (exponent < 0) return out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  // 130 has digits "13" and three whole places, so one zero is added; 129.74 has more digits than
  // places and gets its point after the third.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string range_message(const KeySpec& key) {
  const KeyRange& r = key.range;
  if (key.type == KeyType::kInteger) return "must be from " + shortest(r.low) + " to " + bound(r.high);
  if (std::isinf(r.high)) return "must be " + range_words(r) + " and finite";
  return "must be " + range_words(r);
}

// Rows come out in list order, and their text goes into the cells as it is, so a bar inside a
// row's words must already be escaped.
std::string key_table_markdown(KeyTable table) {
  std::string text = "| key | type | meaning | limits |\n|---|---|---|---|\n";
  for (const KeySpec& key : kDefinitionKeys) {
    if (key.table != table) continue;
    text += "| `" + std::string(key.name) + "` | " + type_words(key) + " | " + std::string(key.meaning) + " | " +
            limit_words(key) + " |\n";
  }
  return text;
}

}  // namespace zarn
