#include "app/run.hpp"

#include <string>

#include "app/app_config.hpp"
#include "app/build_values.hpp"
#include "app/commands.hpp"
#include "app/config_thread.hpp"
#include "app/setup.hpp"
#include "command/handler.hpp"
#include "common/runtime.hpp"
#include "platform/folders_linux.hpp"
#include "platform/opener_linux.hpp"

namespace app {

ShellOptions parse_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return options;
}

int run(int argc, char** argv, platform::AssetTable assets, const window::ShellRunner& run_shell) {
  const ShellOptions options = parse_options(argc, argv);
  platform::XdgFolders folders{std::string(kBundleIdentifier)};
  platform::ProgramOpener opener;
  common::Runtime runtime;
  command::Env shared(runtime, common::system_clock());
  shared.provide<platform::Opener*>(&opener);
  command::Handler handler(shared, command_table());

  window::ShellHooks hooks;
  hooks.handle_command = [&handler](std::string_view command, const common::Json& arguments,
                                    command::Respond respond) {
    return handler.handle(command, arguments, std::move(respond));
  };
  hooks.before_exit = [&runtime] { runtime.stop(); };
  hooks.setup = [&](platform::Shell& shell) {
    shared.provide<platform::Shell*>(&shell);
    SetupEnv setup_env{shell, folders, runtime};
    return run_setup(setup_env, shared);
  };

  AppConfig config =
      config_or_exit(build_on_config_thread([assets] { return build_app_config(assets); }));

  const int status = run_shell(shell_config(config, options.automation), folders, std::move(hooks));
  runtime.stop();
  return status;
}

}  // namespace app
