/*
 * Turns lookups in a parsed TOML table into checked C++ values, or into one thrown LoadFailure
 * that says where the text is wrong. A typed getter first finds the key's row with spec, then its
 * node with need, and tests the value against that row before returning it. Failures funnel
 * through fail_at, which builds the line of origin, position, key path and reason. The caller runs
 * check_keys itself, normally right after construction, since the getters do not look for unknown
 * keys.
 */
#include "drive/definition_reader.hpp"

#include <cstdlib>
#include <limits>
#include <utility>

#include "drive/printable.hpp"

namespace zarn {

// Only the path is owned: the origin is a view and the table a reference, so both must outlive the
// reader.
TableReader::TableReader(std::string_view origin, std::string path, KeyTable keys, const toml::table& table)
    : origin_(origin), path_(std::move(path)), keys_(keys), table_(table) {}

// toml++ keeps a table sorted by key, so with several unknown keys the one reported is the first
// by name, not the first in the text.
void TableReader::check_keys() const {
  for (const auto& [key, node] : table_) {
    if (find_key(keys_, key.str()) != nullptr) continue;
    const std::string_view nearest = nearest_key(keys_, key.str());
    fail_at(node.source(), qualified(key.str()),
            nearest.empty() ? "unknown key" : "unknown key: did you mean " + std::string(nearest) + "?");
  }
}

// The row is looked up only for its abort: a misspelt key in the loader would otherwise look like
// an absent one.
bool TableReader::has(std::string_view key) const {
  spec(key);
  return table_.contains(key);
}

std::string TableReader::text(std::string_view key) const {
  const KeySpec& row = spec(key);
  const toml::node& node = need(key);
  const auto* value = node.as_string();
  if (value == nullptr) fail_at(node.source(), qualified(key), "must be a string");
  const std::string& text = value->get();
  // For a string the row's range counts bytes, not characters: a low of 1 refuses "", a low of 0
  // lets it through.
  if (text.size() < row.range.low) fail_at(node.source(), qualified(key), "must not be empty");
  if (text.size() > row.range.high) {
    fail_at(node.source(), qualified(key), "longer than " + shortest(row.range.high) + " bytes");
  }
  check_printable(*this, node, qualified(key), text);
  if (row.type == KeyType::kChoice) {
    bool listed = false;
    // An empty entry in the row's choices is an unused slot, so it must not match an empty value.
    for (const std::string_view choice : row.choices) listed = listed || (!choice.empty() && choice == text);
    if (!listed) {
      std::string words;
      for (const std::string_view choice : row.choices) {
        if (choice.empty()) continue;
        words.append(words.empty() ? "" : ", ").append("\"").append(choice).append("\"");
      }
      // Only the last separator changes: "a", "b", "c" becomes "a", "b" or "c". A single choice
      // has no separator and stays as it is.
      const std::size_t last = words.rfind(", ");
      if (last != std::string::npos) words.replace(last, 2, " or ");
      fail_at(node.source(), qualified(key), "must be " + words);
    }
  }
  return text;
}

std::int64_t TableReader::integer(std::string_view key) const {
  const KeySpec& row = spec(key);
  const toml::node& node = need(key);
  const auto* value = node.as_integer();
  if (value == nullptr) fail_at(node.source(), qualified(key), "must be a whole number");
  // The row's ends as whole numbers; a top at 2^63 (no int64 reaches it) stands for the largest.
  const auto low = static_cast<std::int64_t>(row.range.low);
  // The test comes before the cast because converting a double of 2^63 to int64 is undefined;
  // 9.2e18 lies just below 2^63, about 9.223e18.
  const std::int64_t high = row.range.high >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                                     : static_cast<std::int64_t>(row.range.high);
  if (value->get() < low || value->get() > high) fail_at(node.source(), qualified(key), range_message(row));
  return value->get();
}

double TableReader::number(std::string_view key) const {
  const KeySpec& row = spec(key);
  const toml::node& node = need(key);
  const std::optional<double> value = number_of(node);
  if (!value) fail_at(node.source(), qualified(key), "must be a number");
  if (!row.range.holds(*value)) fail_at(node.source(), qualified(key), range_message(row));
  return *value;
}

// The key must be a kChoice row: text then proves the value is one of the choices, which is what
// ends the unbounded loop. Callers cast the index to an enum, so the row's order is the enum's
// order.
std::size_t TableReader::choice(std::string_view key) const {
  const KeySpec& row = spec(key);
  const std::string value = text(key);
  std::size_t i = 0;
  while (row.choices[i] != value) ++i;
  return i;
}

const toml::table& TableReader::table(std::string_view key) const {
  spec(key);
  const toml::node& node = need(key);
  const auto* value = node.as_table();
  if (value == nullptr) fail_at(node.source(), qualified(key), "must be a table");
  return *value;
}

const toml::array& TableReader::array(std::string_view key) const {
  spec(key);
  const toml::node& node = need(key);
  const auto* value = node.as_array();
  if (value == nullptr) fail_at(node.source(), qualified(key), "must be an array");
  return *value;
}

// Leaves the type to the caller, as the format check needs, which has its own message for a value
// of the wrong type.
const toml::node& TableReader::node(std::string_view key) const {
  spec(key);
  return need(key);
}

std::string TableReader::qualified(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// An absent key has no position of its own, so the message points at its table instead.
void TableReader::fail(std::string_view key, const std::string& what) const {
  fail_at(table_.contains(key) ? table_.get(key)->source() : table_.source(), qualified(key), what);
}

// A line or column of 0 means the node carries no position; 1 keeps the message in its usual
// origin:line:column form.
void TableReader::fail_at(const toml::source_region& where, const std::string& key, const std::string& what) const {
  const auto line = where.begin.line == 0 ? 1 : where.begin.line;
  const auto column = where.begin.column == 0 ? 1 : where.begin.column;
  throw LoadFailure{printable(origin_) + ':' + std::to_string(line) + ':' + std::to_string(column) + ": " +
                    printable(shown(key)) + ": " + what};
}

// A missing row is a mistake in the program, not in the definition, so it aborts instead of
// throwing a LoadFailure.
const KeySpec& TableReader::spec(std::string_view key) const {
  const KeySpec* row = find_key(keys_, key);
  // A key the loader's code asks for is a row of kDefinitionKeys; the tests load every one.
  if (row == nullptr) std::abort();
  return *row;
}

const toml::node& TableReader::need(std::string_view key) const {
  const toml::node* node = table_.get(key);
  if (node == nullptr) fail_at(table_.source(), qualified(key), "missing");
  return *node;
}

// An integer beyond 2^53 in size may be rounded to the nearest double here.
std::optional<double> number_of(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  return std::nullopt;
}

void check_printable(const TableReader& reader, const toml::node& node, const std::string& key,
                     std::string_view text) {
  if (holds_control(text)) reader.fail_at(node.source(), key, "holds a control character");
}

}  // namespace zarn
