#include "app/run.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/app_config.hpp"
#include "app/build_values.hpp"
#include "app/commands.hpp"
#include "app/config_thread.hpp"
#include "app/quit.hpp"
#include "app/setup.hpp"
#include "command/handler.hpp"
#include "common/diag.hpp"
#include "common/runtime.hpp"
#include "platform/folders_linux.hpp"
#include "platform/opener_linux.hpp"
#include "platform/quit_signals_linux.hpp"

namespace app {

ShellOptions parse_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return options;
}

int run(int argc, char** argv, platform::AssetTable assets, const window::ShellRunner& run_shell) {
  // First, before any thread starts: from here on SIGINT, SIGTERM and SIGHUP
  // only ever ask for the quit (platform/quit_signals_linux.hpp).
  platform::block_quit_signals();
  const ShellOptions options = parse_options(argc, argv);
  platform::XdgFolders folders{std::string(kBundleIdentifier)};
  platform::ProgramOpener opener;
  // Declared before the runtime so that it watches the runtime's end too.
  QuitWatch quit_watch;
  common::Runtime runtime;
  // Both set once by the set-up step, on the main thread, before the page's
  // first command; read there by every command.
  std::optional<Services> services;
  std::optional<command::Handler<Services>> handler;

  window::ShellHooks hooks;
  hooks.handle_command = [&handler](std::string_view command, common::Json&& arguments,
                                    command::Respond respond) {
    if (!handler) {
      respond(command::Answer::plain_error("Kelvara is not ready: start-up has not finished."));
      return true;
    }
    return handler->handle(command, std::move(arguments), std::move(respond));
  };
  hooks.quitting = [&services] {
    if (services) begin_quit(*services);
  };
  // The end of the run, once: the admitted saves are written, every waiting
  // call is answered and every running one let go while the runtime still
  // runs (the order is in services.hpp); then the runtime stops. The shell
  // calls it before it goes; when it never did (its loop never ran), the end
  // of run() does.
  bool ended = false;
  auto end_run = [&runtime, &services, &quit_watch, &ended] {
    if (std::exchange(ended, true)) return;
    quit_watch.start(kQuitBound);
    if (services) {
      if (auto line = finish_quit(*services, kSaveDrainBound); !line.empty())
        common::diag_line(line);
    }
    runtime.stop();
  };
  hooks.before_exit = end_run;
  hooks.setup = [&](platform::Shell& shell) -> common::Status<std::string> {
    SetupEnv setup_env{shell, folders, runtime, opener};
    auto built = run_setup(setup_env);
    if (!built.ok()) return common::err(built.error());
    services.emplace(std::move(built).value());
    handler.emplace(runtime, *services, command_table());
    return common::ok_unit;
  };

  AppConfig config =
      config_or_exit(build_on_config_thread([assets] { return build_app_config(assets); }));
  // Before the window there is nothing to save: a quit signal by now ends
  // the run at once.
  if (platform::take_quit_signal("before the window was shown")) return 0;

  const int status = run_shell(shell_config(config, options.automation), folders, std::move(hooks));
  end_run();
  return status;
}

}  // namespace app
