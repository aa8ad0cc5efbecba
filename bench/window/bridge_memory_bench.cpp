// How much memory the page's calls make Kelvara hold, from the bridge's door
// on, in four bursts the page could send at once:
//   saves        800 `save_thread` calls of a 2.5 MB thread;
//   rounds       200 `model_complete` calls of 5 MB, the service never answering;
//   tiny_saves   40 saves of about 8 MiB of tiny values;
//   tiny_rounds  24 model rounds of about 8 MiB of tiny messages.
// Each call goes through the page's bridge (PageBridge::receive) and the
// application's own command table and services, as the window hands them on;
// only the window is missing. What the window adds in front is WebKit's queue
// of messages on their way to the main thread; the bench holds it as WebKit
// does, every message the page's script lets through at once posted before
// the first reaches the bridge, and the script's own bound on the bytes it
// has posted and not had answered (window/bridge.hpp) decides what it lets
// through. The main thread then takes them one after another.
//
// Each case runs in a process of its own and prints its peak resident size,
// how many calls were refused and how long the slowest refusal took, and the
// resident size once the burst has settled (and memory was given back).
// Build it optimised; run by hand:
//   build/bench/window/bridge_memory_bench            every case
//   build/bench/window/bridge_memory_bench <case>     one case
//   build/bench/window/bridge_memory_bench <case> unbounded
//       one case with every call reaching the bridge, as from a page that
//       went round its script: the native side's own bound, WebKit's queue
//       unbounded in front of it
// The real window, WebKit's own queue and a page script posting straight to
// the message handler are measured by page_flood_bench.py beside this file.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "app/services.hpp"
#include "command/handler.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "platform/fake_shell.hpp"
#include "proxy/proxy.hpp"
#include "proxy/session.hpp"
#include "proxy/testing/fakes.hpp"
#include "support/resident.hpp"
#include "support/silent_service.hpp"
#include "threads/file_lane.hpp"
#include "window/bridge.hpp"
#include "window/page_bridge.hpp"

// Built against a tree without the script's bound too, to measure before it.
#if __has_include("window/message_budget.hpp")
constexpr std::size_t kPageBound = window::kPendingMessageBytes;
#else
constexpr std::size_t kPageBound = std::size_t(-1);
#endif

namespace {

using common::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNonce = "bench-nonce";
constexpr std::string_view kPage = "kelvara://app/index.html";

std::string call_text(std::string_view command, Json args) {
  const Json message = {{"id", 1}, {"command", command}, {"args", std::move(args)}};
  return window::bridge_message(kNonce, common::dump_compact(message));
}

std::string prose(std::size_t bytes) {
  std::string text;
  const std::string words = "the kick and the bass share the lowest band from bar 33; ";
  while (text.size() < bytes) text += words;
  text.resize(bytes);
  return text;
}

Json save_args(Json exchanges) {
  return {{"setId", "set-1"},         {"setPath", nullptr},    {"exchanges", std::move(exchanges)},
          {"goal", "mix it"},         {"note", Json::array()}, {"nextBullet", 0},
          {"outcomes", Json::array()}};
}

Json round_args(Json messages) {
  return {{"messages", std::move(messages)},
          {"turnId", "0b6f3c1e-2f4a-4e8b-9c1d-5a7e3f2b1c0d"},
          {"requestId", "7d1e2c3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b"},
          {"round", 1}};
}

// Appends copies of `element` to an array's text until the message would pass
// `bytes`.
std::string filled(std::string_view command, Json (*wrap)(Json), const std::string& element,
                   std::size_t bytes) {
  const std::string empty = call_text(command, wrap(Json::array()));
  const std::size_t at = empty.find("[]");
  std::string items;
  while (empty.size() + items.size() + element.size() + 1 < bytes) {
    if (!items.empty()) items += ',';
    items += element;
  }
  return empty.substr(0, at + 1) + items + empty.substr(at + 1);
}

struct Case {
  std::string name;
  int calls;
  std::string text;
};

Case make_case(const std::string& name) {
  constexpr std::size_t kEight = 8u << 20;
  if (name == "saves") {
    // 100 questions at the page's limits: about 25 KB each.
    Json exchanges = Json::array();
    for (int i = 0; i < 100; ++i) exchanges.push_back({prose(500), prose(24'500), nullptr});
    return {name, 800, call_text("save_thread", save_args(std::move(exchanges)))};
  }
  if (name == "rounds") {
    return {
        name, 200,
        call_text("model_complete",
                  round_args(Json::array({{{"role", "user"}, {"content", prose(5'000'000)}}})))};
  }
  if (name == "tiny_saves") {
    return {name, 40, filled("save_thread", save_args, R"(["q","a",null])", kEight - 64)};
  }
  if (name == "tiny_rounds") {
    return {name, 24,
            filled("model_complete", round_args, R"({"role":"user","content":"a"})", kEight - 64)};
  }
  std::fprintf(stderr, "unknown case %s\n", name.c_str());
  std::exit(2);
}

// The replies as they arrive, from any thread.
struct Replies {
  std::mutex mutex;
  int count = 0;
  std::map<std::string, int> refused;  // by the error's first words
  double slowest_refusal_ms = 0;
};

std::string reason_of(const std::string& reply) {
  // "e" + a JSON string or {"code","message"}: the code or the text up to ':'.
  auto parsed = common::parse(std::string_view(reply).substr(1));
  if (!parsed.ok()) return "?";
  if (parsed->is_object()) return parsed->value("code", std::string("?"));
  std::string text = parsed->is_string() ? parsed->get<std::string>() : "?";
  if (text.rfind("refused: ", 0) == 0) return "refused (" + text.substr(9, 40) + ")";
  const auto colon = text.find(':');
  return text.substr(0, std::min<std::size_t>(colon == std::string::npos ? 40 : colon, 40));
}

int run_case(const std::string& name, bool page_bounded) {
  const Case burst = make_case(name);
  const std::size_t page_bound = page_bounded ? kPageBound : std::size_t(-1);
  bench::SilentService service;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("kelvara-bridge-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  common::Runtime runtime;
  platform::FakeShell shell;
  struct NoOpener final : platform::Opener {
    void open(std::string, std::function<void(common::Status<std::string>)> done) override {
      done(common::ok_unit);
    }
  } opener;
  auto clock = common::system_clock();
  auto coalescer = std::make_shared<common::Guarded<deltas::Coalescer>>();
  auto credentials = std::make_unique<proxy::testing::FakeCredentials>();
  credentials->with([](auto& state) {
    state.item = proxy::session_item({"bench-token", "member-42"});
  });
  proxy::ProxyConfig config;
  config.origin = service.origin();
  config.config_folder = folder;
  config.app_version = "0.2.13";
  config.credentials = std::move(credentials);
  const app::Services services{
      shell,
      opener,
      clock,
      updates::Updates::load(folder),
      updates::UpdateServices{},
      coalescer,
      std::make_shared<common::Guarded<osc::ConnectionStatus>>(
          osc::ConnectionStatus::bind_failed(11001, "bench")),
      tools::ToolContext{
          coalescer, std::make_shared<common::Guarded<tools::QuerierHandle>>(), clock, {}},
      std::make_shared<tools::ToolCallQueue>(),
      trace::make_shared_trace(),
      proxy::Proxy::create(std::move(config)),
      std::make_shared<model::CompletionQueue>(),
      threads::ConfigFolder{folder},
      threads::FileWork{std::make_shared<threads::FileLane>(runtime.blocking_pool().get_executor()),
                        std::make_shared<threads::SaveQueue>()},
      std::make_shared<settings::ModelState>(folder, settings::Settings{}, std::nullopt),
      tools::RedactionSource{},
      std::stop_source{}};
  command::Handler<app::Services> handler(runtime, services, app::command_table());
  window::PageBridge bridge(
      std::string(kNonce),
      [&handler](std::string_view command, auto&& arguments, command::Respond respond) {
        return handler.handle(command, std::forward<decltype(arguments)>(arguments),
                              std::move(respond));
      },
      nullptr);

  const double before_mib = bench::status_mib("VmRSS");
  Replies replies;
  std::atomic<std::size_t> page_pending{0};
  int refused_by_page = 0;

  // The page posts the whole burst at once; what its script lets through
  // waits in WebKit's queue, each message a text of its own.
  std::deque<std::string> queue;
  for (int i = 0; i < burst.calls; ++i) {
    const std::size_t pending = page_pending.load();
    if (pending > 0 && pending + burst.text.size() > page_bound) {
      ++refused_by_page;
      continue;
    }
    page_pending += burst.text.size();
    queue.push_back(burst.text);
  }
  // The main thread takes them one after another.
  while (!queue.empty()) {
    std::string text = std::move(queue.front());
    queue.pop_front();
    const std::size_t length = text.size();
    const auto received = Clock::now();
    window::TextMessage message(text);
    bridge.receive(kPage, &message, [&replies, &page_pending, received, length](std::string reply) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - received).count();
      page_pending -= length;
      std::lock_guard lock(replies.mutex);
      ++replies.count;
      if (!reply.empty() && reply[0] == 'e') {
        ++replies.refused[reason_of(reply)];
        replies.slowest_refusal_ms = std::max(replies.slowest_refusal_ms, ms);
      }
    });
  }

  // Settled once nothing was answered and the service read nothing for two seconds.
  const auto start = Clock::now();
  int seen_replies = -1;
  std::size_t seen_read = std::size_t(-1);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int count;
    {
      std::lock_guard lock(replies.mutex);
      count = replies.count;
    }
    const std::size_t read = service.bytes_read();
    if ((count == seen_replies && read == seen_read) ||
        Clock::now() - start > std::chrono::minutes(5))
      break;
    seen_replies = count;
    seen_read = read;
  }
  const double peak_mib = bench::status_mib("VmHWM");
  const double settled_mib = bench::status_mib("VmRSS");

  std::lock_guard lock(replies.mutex);
  std::printf("%s: %d calls of %.1f MB\n", burst.name.c_str(), burst.calls,
              burst.text.size() / 1e6);
  std::printf("  resident before %.0f MiB, peak %.0f MiB, settled %.0f MiB\n", before_mib, peak_mib,
              settled_mib);
  std::printf("  refused by the page's script: %d; answered by the bridge: %d of %d",
              refused_by_page, replies.count, burst.calls - refused_by_page);
  for (const auto& [reason, count] : replies.refused) std::printf(", %s %d", reason.c_str(), count);
  std::printf("\n  slowest error answer: %.1f ms; service read %.0f MiB\n",
              replies.slowest_refusal_ms, service.bytes_read() / 1048576.0);
  std::fflush(stdout);
  std::filesystem::remove_all(folder);
  // Rounds would wait for the service's time-out; nothing more to measure.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return run_case(argv[1], !(argc > 2 && std::string(argv[2]) == "unbounded"));
  // Each case in a fresh process, so each peak is its own.
  int failed = 0;
  for (const char* name : {"saves", "rounds", "tiny_saves", "tiny_rounds"}) {
    char* child_argv[] = {argv[0], const_cast<char*>(name), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0) {
      std::perror("posix_spawn");
      return 1;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
