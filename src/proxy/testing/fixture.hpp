#pragma once

// One service client against the stand-in service, with a fake secret store,
// a fake report queue, a clock that moves only when told and a fresh
// configuration folder. Tasks run on the test's own io_context.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "proxy/proxy.hpp"
#include "proxy/testing/fakes.hpp"
#include "proxy/testing/stand_in.hpp"

namespace proxy::testing {

inline std::filesystem::path fresh_folder(std::string_view name) {
  static std::atomic<int> counter{0};
  auto folder = std::filesystem::temp_directory_path() /
                ("kelvara-" + std::string(name) + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A Secret Service that a wrapper script under tests/service starts in a
// private D-Bus session: the wrapper sets `mode` to "1", or to "skip" with
// the reason in `skip_reason` where it cannot start one.
struct SecretServiceWrapper {
  const char* mode;
  const char* skip_reason;
  const char* script;
  const char* missing;
};
inline constexpr SecretServiceWrapper kWithKeyring{"KELVARA_KEYRING_TEST", "KELVARA_KEYRING_SKIP",
                                                   "tests/service/with_keyring.sh",
                                                   "no secret service"};
inline constexpr SecretServiceWrapper kWithSilentKeyring{
    "KELVARA_SILENT_KEYRING", "KELVARA_SILENT_KEYRING_SKIP", "tests/service/with_silent_keyring.sh",
    "no private D-Bus session"};

// Why a test that needs the wrapper's Secret Service cannot run here, or
// nothing when it can.
inline std::optional<std::string> why_not_under(const SecretServiceWrapper& wrapper) {
  const char* mode = std::getenv(wrapper.mode);
  if (!mode) return std::string("runs only under ") + wrapper.script;
  if (std::string_view(mode) == "1") return std::nullopt;
  const char* why = std::getenv(wrapper.skip_reason);
  return std::string(wrapper.missing) + ": " + (why ? why : "unknown reason");
}

// Runs one task to its end on the io_context and answers its result.
template <class T>
T run_task(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
        out.emplace(co_await std::move(inner));
      }(std::move(task), result),
      [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

struct ProxyFixture {
  explicit ProxyFixture(std::string_view name = "proxy",
                        std::chrono::milliseconds request_timeout = std::chrono::seconds(15))
      : folder(fresh_folder(name)), clock(std::make_shared<common::ManualClock>()) {
    clock->set_system(common::SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
    build(request_timeout);
  }
  ~ProxyFixture() {
    proxy.reset();
    std::filesystem::remove_all(folder);
  }

  // A new client over the same folder, store and queue state (a restart).
  void build(std::chrono::milliseconds request_timeout = std::chrono::seconds(15)) {
    std::optional<FakeCredentials::State> kept_item;
    std::optional<FakeReportQueue::State> kept_reports;
    if (credentials) kept_item = credentials->with([](auto& s) { return s; });
    if (reports) kept_reports = reports->with([](auto& s) { return s; });
    proxy.reset();
    auto creds = std::make_unique<FakeCredentials>();
    auto queue = std::make_unique<FakeReportQueue>();
    if (kept_item) creds->with([&](auto& s) { s = *kept_item; });
    if (kept_reports) queue->with([&](auto& s) { s = *kept_reports; });
    credentials = creds.get();
    reports = queue.get();
    ProxyConfig config;
    config.origin = service.origin();
    config.config_folder = folder;
    config.app_version = "0.2.13";
    config.credentials = std::move(creds);
    config.reports = std::move(queue);
    config.clock = clock;
    config.request_timeout = request_timeout;
    proxy = Proxy::create(std::move(config));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run_task(io, std::move(task));
  }

  // Signs an account in at the service and stores its session as sign-in would.
  Session store_session(std::string_view email) {
    auto made = service.session_for(email);
    Session session{made["token"].get<std::string>(), made["member_id"].get<std::string>()};
    credentials->with([&](auto& s) { s.item = session_item(session); });
    return session;
  }

  StandIn service;
  std::filesystem::path folder;
  std::shared_ptr<common::ManualClock> clock;
  FakeCredentials* credentials = nullptr;  // owned by proxy
  FakeReportQueue* reports = nullptr;      // owned by proxy
  std::shared_ptr<Proxy> proxy;
  asio::io_context io;
};

}  // namespace proxy::testing
