#include "app/setup.hpp"

#include <exception>

#include "analysis/cache/analyses.hpp"
#include "app/app_config.hpp"
#include "app/build_values.hpp"
#include "app/leftovers.hpp"
#include "app/live_link.hpp"
#include "app/menu.hpp"
#include "common/diag.hpp"
#include "common/supervise.hpp"
#include "deltas/coalescer.hpp"
#include "model/complete.hpp"
#include "proxy/credentials_linux.hpp"
#include "proxy/origin.hpp"
#include "proxy/proxy.hpp"
#include "proxy/write_private.hpp"
#include "reports/store.hpp"
#include "settings/settings.hpp"
#include "settings/update_channel.hpp"
#include "threads/commands.hpp"
#include "threads/prune.hpp"
#include "tools/dispatch/connector_addresses.hpp"
#include "tools/dispatch/execute_tool.hpp"
#include "tools/tool_context.hpp"
#include "trace/trace.hpp"
#include "updates/commands.hpp"
#include "updates/installer_linux.hpp"
#include "updates/updates.hpp"

namespace app {

std::optional<std::string> prune_line(const common::Result<std::size_t, std::string>& outcome) {
  if (!outcome.ok()) return "threads: prune failed: " + outcome.error();
  if (outcome.value() == 0) return std::nullopt;
  return "threads: dropped " + std::to_string(outcome.value()) + " not opened in thirty days";
}

namespace {

updates::UpdateServices update_services(const std::string& service_origin) {
  updates::UpdateServices services;
  services.app.section = updates::UpdaterSection{kUpdaterPublicKey};
  services.app.service_origin = service_origin;
  services.app.running_version = std::string(kVersion);
  services.app.make_installer = updates::linux_installer_factory;
  services.save_channel = settings::save_update_channel;
  services.restart = updates::restart_installed;
  return services;
}

}  // namespace

common::Result<Services, std::string> run_setup(SetupEnv& env) {
  // 1. The configuration folder, resolved once; every later step reuses it.
  auto resolved = env.folders.config_folder();
  if (!resolved.ok()) return common::err(resolved.error());
  const std::filesystem::path folder = resolved.value();
  // The file work of the thread store: one piece after another, off the main
  // thread. Its first piece is the start-up's prune below, so every load and
  // save of the page comes after it.
  threads::FileWork file_work{
      std::make_shared<threads::FileLane>(env.runtime.blocking_pool().get_executor()),
      std::make_shared<threads::SaveQueue>()};
  // Temporary files that saves cut off by a killed process left. Thousands of
  // them take seconds, so they are cleared off the main thread and beside the
  // file work; writes into either folder go on meanwhile, the sweep leaves
  // their files alone.
  std::stop_source sweep_stop;
  start_leftover_sweep(folder, env.clock->unix_seconds(),
                       env.runtime.blocking_pool().get_executor(), sweep_stop.get_token());

  // 2. The update state; what the update commands need besides it follows the
  // service origin (10).
  auto updates = updates::Updates::load(folder);

  // 3. The application menu.
  if (auto menu = install_menu(env.shell); !menu.ok()) return common::err(menu.error());

  // 4.-9. The mirror, the track counts, the request table, the connection
  // status, the tool context around the mirror and an empty link slot, the trace.
  const osc::arity::Table addresses = tools::connector_addresses();
  auto coalescer =
      std::make_shared<common::Guarded<deltas::Coalescer>>(std::in_place, env.clock, addresses);
  const LinkParts link{
      std::make_shared<common::Guarded<osc::TrackCounts>>(),
      std::make_shared<common::Guarded<osc::requests::RequestTable>>(std::in_place, addresses)};
  auto connection_status = std::make_shared<common::Guarded<osc::ConnectionStatus>>(
      osc::ConnectionStatus::bound_status());
  // The sample tool's audio analyses, on the blocking pool; closed at quit.
  const tools::ToolContext tool_context{
      coalescer, std::make_shared<common::Guarded<tools::QuerierHandle>>(), env.clock,
      std::make_shared<analysis::cache::Analyses>(env.runtime.blocking_pool().get_executor())};
  auto tool_calls = std::make_shared<tools::ToolCallQueue>();
  auto trace = trace::make_shared_trace();

  // 10. The service client and its delivery task. A service origin that the
  // client refuses (plain HTTP beyond this machine) stops the start.
  auto origin = proxy::service_origin_from_environment();
  if (!origin.ok()) return common::err(origin.error());
  // Update feeds live on the same service.
  updates::UpdateServices updates_services = update_services(origin.value());
  proxy::ProxyConfig proxy_config;
  proxy_config.origin = std::move(origin).value();
  proxy_config.config_folder = folder;
  proxy_config.app_version = std::string(kVersion);
  proxy_config.credentials =
      std::make_unique<proxy::SecretServiceCredentials>(std::string(kBundleIdentifier));
  proxy_config.reports =
      reports::ReportStore::open(folder / "support-reports.json", proxy::write_private);
  proxy_config.clock = env.clock;
  auto proxy = proxy::Proxy::create(std::move(proxy_config));
  common::supervise(env.runtime.executor(), "delivery task",
                    [proxy] { return proxy::delivery_task(proxy); });

  // 11. Threads not opened for thirty days, on the file work.
  file_work.lane->chore(
      [threads_folder = threads::threads_folder(folder),
       now = static_cast<std::uint64_t>(env.clock->unix_seconds())](bool dropped) {
        if (dropped) return;
        try {
          if (auto line = prune_line(threads::prune(threads_folder, now))) common::diag_line(*line);
        } catch (const std::exception& error) {
          common::diag_line(std::string("threads: prune failed: ") + error.what());
        }
      });

  // 12. The model settings and the experience level.
  auto model = std::make_shared<settings::ModelState>(folder, settings::load(folder),
                                                      settings::load_experience(folder));
  // The provider's address is hidden in recorded tool steps; a poisoned lock hides nothing.
  tools::RedactionSource redaction{[model] {
    auto base_url = model->settings.with([](settings::Settings& s) { return s.base_url; });
    return base_url.ok() ? base_url.value() : std::string();
  }};

  // 13. The Live link.
  start_live_link(env, link, connection_status, coalescer, tool_context);
  return Services{env.shell,
                  env.opener,
                  env.clock,
                  std::move(updates),
                  std::move(updates_services),
                  coalescer,
                  connection_status,
                  tool_context,
                  std::move(tool_calls),
                  std::move(trace),
                  std::move(proxy),
                  std::make_shared<model::CompletionQueue>(),
                  threads::ConfigFolder{folder},
                  std::move(file_work),
                  std::move(model),
                  std::move(redaction),
                  std::move(sweep_stop)};
}

}  // namespace app
