/*
 * Gives each test a temporary folder of its own and runs the renderer in a shell, with that
 * folder's path put into the arguments. The run is finished when its exit code comes back, so a
 * test can then list the folder or split a trace into text fields. The enum's values index those
 * fields, and the folder is deleted after the test.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zarn {

// A fresh folder per test and the zarn-render program run in it.
class RenderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zarn-picture-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path at(const std::string& name) const { return dir_ / name; }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the renderer with arguments, "{dir}" standing for the test's folder;
  // returns its exit code, and what it printed in *output.
  int run(std::string arguments, std::string* output = nullptr) const {
    // The search restarts from the beginning after each replacement, so every "{dir}" is replaced;
    // 5 is the marker's length.
    for (std::size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, dir_.string());
    const std::string command = std::string(ZARN_RENDER_EXE) + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    std::array<char, 4096> chunk;
    // Reads to the end before pclose, so the renderer cannot stall on a full pipe.
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) text.append(chunk.data(), n);
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The trace's rows as fields: [tick - 1][column].
  std::vector<std::vector<std::string>> read_trace(const std::string& name) const {
    std::ifstream in(at(name));
    std::string line;
    // Drops the heading line, which makes row 0 tick 1.
    std::getline(in, line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::stringstream row(line);
      for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
      rows.push_back(fields);
    }
    return rows;
  }

  std::filesystem::path dir_;
};

// Trace columns.
enum TraceColumn {
  // The order has to match the trace's columns: a speed is read as rows[tick - 1][kSpeed].
  kTick,
  kLever,
  kSpeed,
  kMode,
  kSegments,
  kFundamental,
  kModulation,
  kGain,
  kSpeedBar,
  kRampBar,
  kEffortBar,
  kPhase
};

}  // namespace zarn
