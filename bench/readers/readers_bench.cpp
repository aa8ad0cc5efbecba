// get_mixer and get_device_chains over all tracks of the 600-track fixture
// set (the first 512 are read), through execute_tool, the real socket and the
// connector on the fake Live set. For each call: the wall time, the CPU time
// this process spent meanwhile (the native side, all threads, less its idle
// load) and the CPU time of the connector's process, with the native side's
// share of the two. Build it optimised for figures that mean something; run
// by hand:  build/bench/readers/readers_bench [calls per tool, default 10]
// [raw pairs per floor, default 5000] [connector tick in ms, default 5; Live
// ticks it about every 100 ms]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "osc/testing/loopback_udp.hpp"
#include "tools/testing/live_set.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Voluntary context switches of this process so far: each is a thread that
// went to sleep and had to be woken, the cost that dominates under load.
double sleeps() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The part of cpu_seconds() spent in the kernel: system calls and wake-ups.
double system_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_stime);
}

// CPU seconds of another process (user + system): the run time the
// scheduler counted for each of its threads, in nanoseconds. (/proc's stat
// counts in clock ticks of 10 ms, as coarse as a whole call.)
double process_cpu_seconds(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  double nanoseconds = 0;
  bool read = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    if (schedstat >> on_cpu) {
      nanoseconds += on_cpu;
      read = true;
    }
  }
  // A kernel without scheduler statistics: the figures print as nan.
  return read ? nanoseconds / 1e9 : std::nan("");
}

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
  double system_cpu_ms = 0;  // the kernel's part of cpu_ms
  double connector_cpu_ms = 0;
  double replies = 0;
  double floor_us = 0;  // the raw pair measured just before this call
  double sleeps = 0;
};

// The kernel's own CPU cost of one request/reply pair on loopback: a
// 28-byte request from this thread to an answering thread and a 256-byte
// reply back, each side blocking in recv as Kelvara and the connector do;
// CPU time of the process (both sides, wake-ups included) per pair. The
// machine's load moves this figure by a factor of three from one second to
// the next, so it is measured again right before each call and each call is
// set against its own floor.
double raw_pair_cpu_us(int pairs) {
  auto open = [] {
    const int fd = osc::testing::bind_loopback_udp();
    return std::make_pair(fd, osc::testing::loopback_address(osc::testing::udp_port_of(fd)));
  };
  auto [asker, asker_addr] = open();
  auto [answerer, answerer_addr] = open();
  std::thread answering([fd = answerer, to = asker_addr, pairs] {
    std::vector<char> buffer(9216), reply(256, 'r');
    for (int i = 0; i < pairs; ++i) {
      ::recv(fd, buffer.data(), buffer.size(), 0);
      ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
  });
  std::vector<char> request(28, 'q'), buffer(9216);
  const double before = cpu_seconds();
  for (int i = 0; i < pairs; ++i) {
    ::sendto(asker, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&answerer_addr),
             sizeof answerer_addr);
    ::recv(asker, buffer.data(), buffer.size(), 0);
  }
  const double per_pair = (cpu_seconds() - before) * 1e6 / pairs;
  answering.join();
  ::close(asker);
  ::close(answerer);
  return per_pair;
}

// CPU this process spends per wall second with no call running (the poller,
// bulk reads and receive loop), subtracted from each call's figure.
double idle_cpu_per_wall_ms() {
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return (cpu_seconds() - cpu_before) * 1000.0 / wall;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(const char* tool, std::vector<Sample> samples, std::size_t tracks, bool complete,
            double idle_rate) {
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.wall_ms < b.wall_ms; });
  double wall = 0, cpu = 0, system = 0, connector = 0, replies = 0;
  for (const auto& s : samples) {
    wall += s.wall_ms;
    cpu += s.cpu_ms;
    system += s.system_cpu_ms;
    connector += s.connector_cpu_ms;
    replies += s.replies;
  }
  const double n = static_cast<double>(samples.size());
  const double call_cpu = std::max(0.0, cpu - idle_rate * wall);
  std::printf(
      "%-18s %zu tracks%s  wall ms: mean %.1f  median %.1f  min %.1f  max %.1f  | native cpu ms "
      "per call: %.1f all threads (%.1f in the kernel), %.1f less idle load (%.0f%% of wall) | "
      "connector cpu ms per call: %.1f | native share of cpu: %.0f%%\n",
      tool, tracks, complete ? "" : " (INCOMPLETE)", wall / n, samples[samples.size() / 2].wall_ms,
      samples.front().wall_ms, samples.back().wall_ms, cpu / n, system / n, call_cpu / n,
      100.0 * call_cpu / wall, connector / n, 100.0 * call_cpu / (call_cpu + connector));
  // Each call against the floor measured just before it; the medians.
  std::vector<double> per_reply, floors, ratios, switches;
  for (const auto& s : samples) {
    const double us =
        std::max(0.0, s.cpu_ms - idle_rate * s.wall_ms) * 1000.0 / std::max(1.0, s.replies);
    per_reply.push_back(us);
    floors.push_back(s.floor_us);
    ratios.push_back(us / s.floor_us);
    switches.push_back(s.sleeps);
  }
  std::printf(
      "%-18s %.0f reply datagrams per call | native cpu per reply %.1f us | raw request/reply "
      "pair (floor) %.1f us | ratio %.2f (medians; each call against its own floor) | %.0f "
      "voluntary context switches per call\n",
      tool, replies / n, median(per_reply), median(floors), median(ratios), median(switches));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // Fewer pairs keep the floor out of a profile of the calls.
  const int floor_pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
  const std::string tick_ms = argc > 3 ? argv[3] : "5";
  std::printf("connector ticked every %s ms\n", tick_ms.c_str());
  tools::testing::LiveSet set("", "", tick_ms, tools::testing::ReplyWaits::tools_own());
  if (!set.ready(600)) {
    std::fprintf(stderr, "readers bench: the fake Live set did not come up\n");
    return 1;
  }
  const double idle_rate = idle_cpu_per_wall_ms();
  std::printf("idle native cpu: %.1f ms per wall second\n", idle_rate * 1000.0);
  for (const char* tool : {"get_mixer", "get_device_chains"}) {
    set.call(tool, "{}");  // warm-up
    std::vector<Sample> samples;
    std::size_t tracks = 0;
    bool complete = true;
    for (int i = 0; i < calls; ++i) {
      const double floor_us = raw_pair_cpu_us(floor_pairs);
      const double sleeps_before = sleeps();
      const double cpu_before = cpu_seconds();
      const double system_before = system_cpu_seconds();
      const double connector_before = process_cpu_seconds(set.connector_pid());
      const auto start = Clock::now();
      const std::uint64_t read_before = set.socket()->datagrams_read();
      const tools::ToolResult result = set.call(tool, "{}");
      const double replies = static_cast<double>(set.socket()->datagrams_read() - read_before);
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const double cpu = (cpu_seconds() - cpu_before) * 1000.0;
      const double system = (system_cpu_seconds() - system_before) * 1000.0;
      const double connector =
          (process_cpu_seconds(set.connector_pid()) - connector_before) * 1000.0;
      samples.push_back(
          {wall, cpu, system, connector, replies, floor_us, sleeps() - sleeps_before});
      tracks = result.value["tracks"].size();
      if (result.missing_reason && result.missing_reason->find("no_reply") != std::string::npos)
        complete = false;
    }
    report(tool, samples, tracks, complete, idle_rate);
  }
  return 0;
}
