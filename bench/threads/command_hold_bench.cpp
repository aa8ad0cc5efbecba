// How long the largest thread the page saves holds the main thread, where
// every command starts and the others wait behind it. On the main thread a
// save costs the bridge's reading of the message (size and depth checks,
// parsing) and the copy of its arguments; the file work (reading the records,
// writing the thread file and the index) and all of a load run one after
// another on their own strand, where they hold only other thread commands.
// Both parts are measured. The thread is the largest the page makes: 100
// questions, each with an answer of 4,096 tokens (16,000 characters), an
// outcome with 4,000 characters heard and 4,000 of the answer, four terms and
// eight tracks read, a goal of 500 characters and 12 bullets of 120, about
// 2.6 MB. Prints the median and slowest time of each against the 100 ms that
// another command may wait at most, and exits 1 when the main thread's part
// passes it. Build it optimised; run by hand:
//   build/bench/threads/command_hold_bench [rounds, default 20] [folder]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "figures.hpp"
#include "threads/commands.hpp"
#include "window/bridge.hpp"

namespace {

using bench::Clock;
using bench::figures;
using bench::Figures;
using bench::ms_since;
using common::Json;
namespace fs = std::filesystem;

constexpr double kHoldLimitMs = 100;
constexpr int kQuestions = 100;

std::string text_of(std::size_t chars, const std::string& words) {
  std::string text;
  while (text.size() < chars) text += words;
  text.resize(chars);
  return text;
}

// The `save_thread` call as the page's bridge script posts it.
std::string largest_save_message(const std::string& nonce) {
  const std::string answer = text_of(16'000,
                                     "The **Bass** and the **Kick** share the lowest band from bar "
                                     "33; try a high-pass at 45 Hz. ");
  Json exchanges = Json::array();
  Json outcomes = Json::array();
  const Json tracks = {"Bass", "Kick", "Pad", "Lead", "Vocal", "Drums", "FX", "Master Bus"};
  for (int i = 0; i < kQuestions; ++i) {
    const std::string turn = "0b6f3c1e-2f4a-4e8b-9c1d-" + std::to_string(100000000000 + i);
    const std::string move = text_of(120, "Bass, low end: high-pass at 45 Hz. ");
    Json terms = Json::array();
    for (int t = 0; t < 4; ++t) {
      terms.push_back({{"term", "High-pass " + std::to_string(t)},
                       {"meaning", text_of(180, "cuts everything below a pitch ")}});
    }
    exchanges.push_back({{"question", text_of(300, "Why does the drop feel smaller? ")},
                         {"answer", answer},
                         {"error", nullptr},
                         {"turnId", turn},
                         {"move", move},
                         {"tracksRead", tracks},
                         {"accountId", "member-42"},
                         {"terms", terms}});
    outcomes.push_back({{"turnId", turn},
                        {"move", move},
                        {"outcome", "kept"},
                        {"heard", text_of(4'000, "the kick comes through again ")},
                        {"tracks", tracks},
                        {"answer", answer.substr(0, 4'000)},
                        {"at", 1'800'000'000 + i}});
  }
  Json note = Json::array();
  for (int i = 0; i < 12; ++i) {
    note.push_back({{"id", "b" + std::to_string(i)},
                    {"kind", "heard"},
                    {"text", text_of(120, "kick thumps more ")},
                    {"at", 1'800'000'000},
                    {"hers", i % 2 == 0}});
  }
  const Json message = {{"id", 7},
                        {"command", "save_thread"},
                        {"args",
                         {{"setId", "set"},
                          {"setPath", "/music/set.als"},
                          {"exchanges", exchanges},
                          {"goal", text_of(500, "a darker, wider second drop ")},
                          {"note", note},
                          {"nextBullet", 12},
                          {"outcomes", outcomes}}}};
  return window::bridge_message(nonce, common::dump_compact(message));
}

// The main thread's part of one save: the bridge reads the message and the
// command copies its arguments for the file work.
std::optional<threads::SaveThreadArgs> receive_save(const std::string& text,
                                                    const std::string& nonce) {
  auto message = window::read_bridge_message(text, nonce);
  auto* invoke = std::get_if<window::InvokeMessage>(&message);
  if (!invoke) return std::nullopt;
  const Json& args = invoke->args;
  return threads::SaveThreadArgs{args["setId"].get<std::string>(),
                                 args["setPath"].get<std::string>(),
                                 args["exchanges"],
                                 args["goal"].get<std::string>(),
                                 args["note"],
                                 args["nextBullet"].get<std::uint64_t>(),
                                 args["outcomes"]};
}

// One load: the thread read and its reply written.
bool load_once(const fs::path& config) {
  auto loaded = threads::load_thread_command(config, "set", "/music/set.als", 1'800'000'001);
  if (!loaded.ok() || loaded.value().is_null()) return false;
  const std::string reply = window::reply_text(true, common::dump_compact(loaded.value()));
  return reply.size() > 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path config = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                          ("kelvara-hold-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(config);
  const std::string nonce = "bench-nonce";
  const std::string text = largest_save_message(nonce);
  if (text.size() > window::kMaxMessageBytes) {
    std::fprintf(stderr, "the largest save does not fit a message\n");
    return 1;
  }

  std::vector<double> receives;
  std::vector<double> saves;
  std::vector<double> loads;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto received = receive_save(text, nonce);
    if (!received) {
      std::fprintf(stderr, "the bridge refused the save\n");
      return 1;
    }
    receives.push_back(ms_since(start));
    start = Clock::now();
    if (!threads::save_thread_command(config, *received, 1'800'000'000).ok()) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    saves.push_back(ms_since(start));
    start = Clock::now();
    if (!load_once(config)) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    loads.push_back(ms_since(start));
  }
  const auto file = fs::file_size(threads::threads_folder(config) / "thread-0.json");
  const Figures receive = figures(receives);
  const Figures save = figures(saves);
  const Figures load = figures(loads);
  std::printf("largest thread: message %zu bytes (%.2f MiB of %.0f MiB allowed), file %ju bytes\n",
              text.size(), text.size() / 1048576.0, window::kMaxMessageBytes / 1048576.0,
              static_cast<std::uintmax_t>(file));
  std::printf("main thread, save received: median %.1f ms, slowest %.1f ms over %d rounds\n",
              receive.median_ms, receive.slowest_ms, rounds);
  std::printf("file work, save: median %.1f ms, slowest %.1f ms\n", save.median_ms,
              save.slowest_ms);
  std::printf("file work, load: median %.1f ms, slowest %.1f ms\n", load.median_ms,
              load.slowest_ms);
  const bool held = receive.slowest_ms <= kHoldLimitMs;
  std::printf("%s: other commands wait at most %.0f ms behind the main thread's part\n",
              held ? "ok" : "TOO SLOW", kHoldLimitMs);
  std::error_code ignored;
  fs::remove_all(config, ignored);
  return held ? 0 : 1;
}
