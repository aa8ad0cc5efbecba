#pragma once

// The application's services as its tests build them: fresh shared objects
// in a temporary folder, a service client that is signed out and reaches no
// service, and no Live link.

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/services.hpp"
#include "common/clock.hpp"
#include "proxy/proxy.hpp"
#include "proxy/testing/fakes.hpp"

namespace app::testing {

inline std::shared_ptr<proxy::Proxy> unreachable_service_client(
    const std::filesystem::path& folder, std::shared_ptr<const common::Clock> clock) {
  proxy::ProxyConfig config;
  config.origin = "http://127.0.0.1:1";
  config.config_folder = folder;
  config.app_version = "0.0.0";
  config.credentials = std::make_unique<proxy::testing::FakeCredentials>();
  config.clock = std::move(clock);
  return proxy::Proxy::create(std::move(config));
}

// What a test looks into or sets up its own way comes in; the rest is new.
inline Services test_services(platform::Shell& shell, platform::Opener& opener,
                              const std::filesystem::path& folder,
                              std::shared_ptr<const common::Clock> clock,
                              deltas::MirrorHandle mirror, osc::StatusHandle connection_status,
                              trace::SharedTrace trace, threads::FileWork file_work) {
  return Services{
      shell,
      opener,
      clock,
      updates::Updates::load(folder),
      updates::UpdateServices{},
      mirror,
      std::move(connection_status),
      tools::ToolContext{
          mirror, std::make_shared<common::Guarded<tools::QuerierHandle>>(), clock, {}},
      std::make_shared<tools::ToolCallQueue>(),
      std::move(trace),
      unreachable_service_client(folder, clock),
      std::make_shared<model::CompletionQueue>(),
      threads::ConfigFolder{folder},
      std::move(file_work),
      std::make_shared<settings::ModelState>(folder, settings::Settings{}, std::nullopt),
      tools::RedactionSource{},
      std::stop_source{}};
}

}  // namespace app::testing
