#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "drive/printable.hpp"
#include "drive/toml.hpp"

namespace zarn {

// Thrown by a TableReader with the one line the loader returns.
struct LoadFailure {
  std::string text;
};

// Reads one table's keys, remembering where each was so that every message
// can point at its line.
class TableReader {
 public:
  TableReader(std::string_view origin, std::string path, const toml::table& table)
      : origin_(origin), path_(std::move(path)), table_(table) {}

  // Fails on any key not in `known`.
  void only(std::initializer_list<std::string_view> known) const {
    for (const auto& [key, node] : table_) {
      bool listed = false;
      for (std::string_view k : known) listed = listed || key.str() == k;
      if (!listed) fail_at(node.source(), qualified(key.str()), "unknown key");
    }
  }

  bool has(std::string_view key) const { return table_.contains(key); }

  std::string text(std::string_view key, std::size_t max_bytes, bool may_be_empty) const {
    const toml::node& node = need(key);
    const auto* value = node.as_string();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be a string");
    const std::string& text = value->get();
    if (text.empty() && !may_be_empty) fail_at(node.source(), qualified(key), "must not be empty");
    if (text.size() > max_bytes) fail_at(node.source(), qualified(key), "longer than " + std::to_string(max_bytes) + " bytes");
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail_at(node.source(), qualified(key), "holds a control character");
    }
    return text;
  }

  std::int64_t integer(std::string_view key, std::int64_t low, std::int64_t high) const {
    const toml::node& node = need(key);
    const auto* value = node.as_integer();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be a whole number");
    if (value->get() < low || value->get() > high) {
      fail_at(node.source(), qualified(key), "must be from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value->get();
  }

  // A positive, finite number; whole numbers are taken as they are.
  double positive(std::string_view key) const { return finite(key, false); }
  double number_at_least_zero(std::string_view key) const { return finite(key, true); }

  const toml::table& table(std::string_view key) const {
    const toml::node& node = need(key);
    const auto* value = node.as_table();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be a table");
    return *value;
  }

  const toml::array& array(std::string_view key) const {
    const toml::node& node = need(key);
    const auto* value = node.as_array();
    if (value == nullptr) fail_at(node.source(), qualified(key), "must be an array");
    return *value;
  }

  const toml::node& node(std::string_view key) const { return need(key); }

  std::string_view origin() const { return origin_; }

  std::string qualified(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  [[noreturn]] void fail(std::string_view key, const std::string& what) const {
    fail_at(has(key) ? table_.get(key)->source() : table_.source(), qualified(key), what);
  }

  [[noreturn]] void fail_at(const toml::source_region& where, const std::string& key, const std::string& what) const {
    const auto line = where.begin.line == 0 ? 1 : where.begin.line;
    const auto column = where.begin.column == 0 ? 1 : where.begin.column;
    throw LoadFailure{printable(origin_) + ':' + std::to_string(line) + ':' + std::to_string(column) + ": " +
                  printable(key) + ": " + what};
  }

 private:
  double finite(std::string_view key, bool zero_allowed) const {
    const toml::node& node = need(key);
    double number;
    if (const auto* f = node.as_floating_point()) {
      number = f->get();
    } else if (const auto* i = node.as_integer()) {
      number = static_cast<double>(i->get());
    } else {
      fail_at(node.source(), qualified(key), "must be a number");
    }
    if (!(number > 0 || (zero_allowed && number == 0)) || !std::isfinite(number)) {
      fail_at(node.source(), qualified(key), zero_allowed ? "must be 0 or more and finite" : "must be positive and finite");
    }
    return number;
  }

  const toml::node& need(std::string_view key) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) fail_at(table_.source(), qualified(key), "missing");
    return *node;
  }

  std::string_view origin_;
  std::string path_;
  const toml::table& table_;
};

// A number's value, integers taken as they are; none for anything else.
std::optional<double> number_of(const toml::node& node);

}  // namespace zarn
