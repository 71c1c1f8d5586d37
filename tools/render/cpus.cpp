/*
 * Works out how many CPUs the process can use from its affinity mask and its cgroup v2 quotas.
 * usable_cpus passes the process's cgroup text to cgroup_cpu_limit, which walks down from the root
 * and has cpus_of_quota turn each cpu.max into a count. Between them 0 means no limit, so a file
 * that cannot be read or parsed just sets none.
 */
#include "render/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zarn {

namespace {

constexpr const char* kCgroupRoot = "/sys/fs/cgroup";  // where cgroup v2 is mounted

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole text must be a number above zero, which turns away "max" and keeps the period safe to
// divide by.
bool parse_count(std::string_view text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

}  // namespace

int cpus_of_quota(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
  const auto space = cpu_max.find(' ');
  std::int64_t quota = 0;
  std::int64_t period = 0;
  if (space == std::string_view::npos || !parse_count(cpu_max.substr(0, space), quota) ||
      !parse_count(cpu_max.substr(space + 1), period)) {
    return 0;
  }
  // Rounds up: "150000 100000" gives 249999 / 100000 = 2. The cap keeps the result within int.
  return static_cast<int>(std::min<std::int64_t>((quota + period - 1) / period, 1 << 20));
}

int cgroup_cpu_limit(const std::filesystem::path& root, std::string_view self_cgroup) {
  // The unified hierarchy's line is "0::PATH"; the others (cgroup v1) carry a controller name.
  std::string_view path;
  for (std::size_t start = 0; start < self_cgroup.size();) {
    const std::size_t end = std::min(self_cgroup.find('\n', start), self_cgroup.size());
    const std::string_view line = self_cgroup.substr(start, end - start);
    // Drops the leading slash too, so the parts append below the root; "0::/" leaves an empty path
    // and only the root is read.
    if (line.starts_with("0::/")) path = line.substr(4);
    start = end + 1;
  }
  int limit = 0;
  std::filesystem::path at = root;
  const auto take = [&](const std::filesystem::path& cgroup) {
    const int cpus = cpus_of_quota(read_text(cgroup / "cpu.max"));
    if (cpus > 0 && (limit == 0 || cpus < limit)) limit = cpus;
  };
  take(at);  // a container's own cgroup is the root of its namespace
  for (const auto& part : std::filesystem::path(path)) {
    // Skipping ".." keeps the walk from climbing out of the root.
    if (part.empty() || part == "." || part == "..") continue;
    at /= part;
    take(at);
  }
  return limit;
}

int usable_cpus() {
  int cpus = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the mask cannot be read, the hardware count stands; that may be 0 when unknown, hence the
  // final max.
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  const int quota = cgroup_cpu_limit(kCgroupRoot, read_text("/proc/self/cgroup"));
  if (quota > 0) cpus = std::min(cpus, quota);
  return std::max(cpus, 1);
}

}  // namespace zarn
