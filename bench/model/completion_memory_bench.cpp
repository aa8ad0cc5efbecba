// How much memory model rounds hold while the service keeps them waiting. The
// page sends `completions` rounds at once, each with one message of
// `megabytes` MB, through the page's bridge and the command handler as the
// window hands them on; the service accepts each request, reads its body and
// never answers. Prints the process's peak resident size once every round
// either waits for the service, waits for a place or was refused, against the
// size before the first one, the size then (what the rounds hold, and what
// the allocator kept of the memory they freed on the way) and what of it is
// allocated and in use. Build it optimised; run by hand:
//   build/bench/model/completion_memory_bench [completions, default 25] [megabytes, default 5]
// (/usr/bin/time -v reports the same peak as "Maximum resident set size").

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command/bind.hpp"
#include "command/handler.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "model/complete.hpp"
#include "model/messages.hpp"
#include "proxy/proxy.hpp"
#include "proxy/session.hpp"
#include "proxy/testing/fakes.hpp"
#include "settings/settings.hpp"
#include "support/resident.hpp"
#include "support/silent_service.hpp"
#include "trace/trace.hpp"
#include "window/page_bridge.hpp"

namespace {

using common::Json;

// The members the `model_complete` row of the command table takes.
struct BenchServices {
  std::shared_ptr<proxy::Proxy> proxy;
  settings::ModelHandle model;
  trace::SharedTrace trace;
  std::shared_ptr<const common::Clock> clock;
  std::shared_ptr<model::CompletionQueue> completions;
};

// The application's `model_complete` row, over the bench's services.
const std::vector<command::Command<BenchServices>>& table() {
  using command::ArgType;
  static const std::vector<command::Command<BenchServices>> commands = {
      {"model_complete",
       {{"messages", ArgType::RecordList, false, model::check_messages},
        {"turnId", ArgType::Uuid, true},
        {"requestId", ArgType::Uuid, true},
        {"round", ArgType::U8, true},
        {"captureEpoch", ArgType::U64, true}},
       command::bind<BenchServices, model::model_complete_body, &BenchServices::proxy,
                     &BenchServices::model, &BenchServices::trace, &BenchServices::clock,
                     &BenchServices::completions>()}};
  return commands;
}

// One round as the page's bridge script posts it: the conversation is one
// user message of `bytes` characters.
std::string round_message(const std::string& nonce, std::size_t bytes) {
  std::string content;
  const std::string words = "the kick and the bass share the lowest band from bar 33; ";
  while (content.size() < bytes) content += words;
  content.resize(bytes);
  const Json message = {
      {"id", 1},
      {"command", "model_complete"},
      {"args",
       {{"messages", Json::array({{{"role", "user"}, {"content", std::move(content)}}})},
        {"turnId", "0b6f3c1e-2f4a-4e8b-9c1d-5a7e3f2b1c0d"},
        {"requestId", "7d1e2c3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b"},
        {"round", 1}}}};
  return window::bridge_message(nonce, common::dump_compact(message));
}

}  // namespace

int main(int argc, char** argv) {
  const int completions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 5.0;
  const auto message_bytes = static_cast<std::size_t>(megabytes * 1'000'000);

  bench::SilentService service;
  auto credentials = std::make_unique<proxy::testing::FakeCredentials>();
  credentials->with([](auto& state) {
    state.item = proxy::session_item({"bench-token", "member-42"});
  });
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  proxy::ProxyConfig config;
  config.origin = service.origin();
  config.config_folder = folder;
  config.app_version = "0.2.13";
  config.credentials = std::move(credentials);
  common::Runtime runtime;
  const BenchServices services{
      proxy::Proxy::create(std::move(config)),
      std::make_shared<settings::ModelState>(folder, settings::Settings{}, std::nullopt),
      trace::make_shared_trace(), common::system_clock(),
      std::make_shared<model::CompletionQueue>()};
  command::Handler<BenchServices> handler(runtime, services, table());
  const std::string nonce = "bench-nonce";
  window::PageBridge bridge(
      nonce,
      [&handler](std::string_view name, Json&& arguments, command::Respond respond) {
        return handler.handle(name, std::move(arguments), std::move(respond));
      },
      nullptr);

  std::string text = round_message(nonce, message_bytes);
  const double before_mib = bench::status_mib("VmRSS");
  std::atomic<int> answered{0};
  for (int i = 0; i < completions; ++i) {
    window::TextMessage message(text);
    bridge.receive("kelvara://app/index.html", &message, [&answered](std::string) { ++answered; });
  }
  text.clear();
  text.shrink_to_fit();

  // Settled once the service has read nothing new for a second.
  std::size_t seen = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t now = service.bytes_read();
    if (now > 0 && now == seen) break;
    seen = now;
  }
  const double peak_mib = bench::status_mib("VmHWM");
  const double settled_mib = bench::status_mib("VmRSS");
  const struct mallinfo2 heap = mallinfo2();
  const double in_use_mib = static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0;
  std::printf("%d rounds of one %.1f MB message, service never answering\n", completions,
              megabytes);
  std::printf("resident before: %.0f MiB; peak: %.0f MiB (%.1f MiB a round); settled: %.0f MiB\n",
              before_mib, peak_mib, (peak_mib - before_mib) / completions, settled_mib);
  std::printf("allocated and in use once settled: %.0f MiB\n", in_use_mib);
  std::printf("service read %.1f MiB; rounds answered (refused) while waiting: %d\n",
              service.bytes_read() / 1048576.0, answered.load());
  std::fflush(stdout);
  // The rounds would wait for the service's time-out; nothing more to measure.
  std::_Exit(0);
}
