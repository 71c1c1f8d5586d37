#pragma once

#include <filesystem>
#include <string_view>

namespace zarn {

// The CPUs this process may use: those its affinity mask allows (taskset,
// a container's cpuset), or fewer where a cgroup v2 CPU quota says so; at least 1.
int usable_cpus();

// The CPUs a cgroup's cpu.max ("200000 100000": 200 ms of CPU time each
// 100 ms) is worth, rounded up; 0 for "max" or a text it is not.
int cpus_of_quota(std::string_view cpu_max);

// The least quota of the cgroup that /proc/self/cgroup's text names
// ("0::/user.slice/run.scope") and of every cgroup above it, under the cgroup
// v2 hierarchy mounted at `root`; 0 where none sets one.
int cgroup_cpu_limit(const std::filesystem::path& root, std::string_view self_cgroup);

}  // namespace zarn
