// get_sample on a 300 s clip (44.1 kHz stereo, made with sox), through
// execute_tool, the real socket and the connector on the fake Live set:
// cold (the file's modified time changed, so the analysis runs) and warm
// (the same file and region, answered from the analysis cache). Build it
// optimised for figures that mean something; run by hand:
//   build/bench/sample/sample_bench [calls of each kind, default 5]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/testing/live_set.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCall = R"({"track":12,"slot":0})";

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-5s calls %zu  median %8.1f ms  min %8.1f ms  max %8.1f ms\n", what, ms.size(),
              ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path folder =
      fs::temp_directory_path() / ("kelvara_sample_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "long_take.wav";
  const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + file.string() +
                           "' synth 300 sine 220 sine 330 tremolo 3 60 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "sample_bench: sox could not make %s\n", file.c_str());
    return 1;
  }

  int status = 0;
  {
    tools::testing::LiveSet set("", folder.string(), "5", tools::testing::ReplyWaits::tools_own());
    if (!set.ready(13)) {
      std::fprintf(stderr, "sample_bench: the connector did not come up\n");
      status = 1;
    } else {
      std::vector<double> cold, warm;
      for (int i = 0; i < calls; ++i) {
        // A new modified time, settled long enough ago to be kept: a miss.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1) -
                                      std::chrono::seconds(i));
        const auto started = Clock::now();
        const tools::ToolResult result = set.call("get_sample", kCall);
        cold.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!result.value.is_object() || !result.value["analysis"].contains("rms_dbfs")) {
          std::fprintf(stderr, "sample_bench: no analysis: %s\n", result.value.dump().c_str());
          status = 1;
          break;
        }
        for (int j = 0; j < 3; ++j) {
          const auto again = Clock::now();
          set.call("get_sample", kCall);
          warm.push_back(std::chrono::duration<double, std::milli>(Clock::now() - again).count());
        }
      }
      if (status == 0) {
        std::printf("get_sample, 300 s stereo 44.1 kHz clip\n");
        report("cold", cold);
        report("warm", warm);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
