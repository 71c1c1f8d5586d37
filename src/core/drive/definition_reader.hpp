#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drive/definition_keys.hpp"
#include "drive/toml.hpp"

namespace zarn {

// Thrown by a TableReader with the one line the loader returns.
struct LoadFailure {
  std::string text;
};

// Reads one table's keys by their rows in kDefinitionKeys, remembering where
// each was so that every message can point at its line.
class TableReader {
 public:
  TableReader(std::string_view origin, std::string path, KeyTable keys, const toml::table& table);

  // Fails on any key the table does not hold, naming the nearest known one.
  void check_keys() const;

  bool has(std::string_view key) const;

  // Each checks the value's type and its row's range; a missing key fails.
  std::string text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;  // an integer is taken as it is
  std::size_t choice(std::string_view key) const;  // the index into the row's choices
  const toml::table& table(std::string_view key) const;
  const toml::array& array(std::string_view key) const;  // its length within the row's range
  const toml::node& node(std::string_view key) const;

  std::string_view origin() const { return origin_; }
  std::string qualified(std::string_view key) const;

  [[noreturn]] void fail(std::string_view key, const std::string& what) const;
  [[noreturn]] void fail_at(const toml::source_region& where, const std::string& key, const std::string& what) const;

 private:
  const KeySpec& spec(std::string_view key) const;
  const toml::node& need(std::string_view key) const;

  std::string_view origin_;
  std::string path_;
  KeyTable keys_;
  const toml::table& table_;
};

// A number's value, integers taken as they are; none for anything else.
std::optional<double> number_of(const toml::node& node);

// Fails unless the text has no control character (below 0x20, or 0x7f).
void check_printable(const TableReader& reader, const toml::node& node, const std::string& key,
                     std::string_view text);

}  // namespace zarn
