#include "app/commands.hpp"

#include "app/menu.hpp"
#include "app/services.hpp"
#include "app/shell_commands.hpp"
#include "command/bind.hpp"
#include "deltas/forwarder.hpp"
#include "install/commands.hpp"
#include "model/complete.hpp"
#include "model/messages.hpp"
#include "osc/connection_status.hpp"
#include "proxy/commands.hpp"
#include "reports/commands.hpp"
#include "settings/commands.hpp"
#include "threads/commands.hpp"
#include "tools/dispatch/execute_tool.hpp"
#include "trace/commands.hpp"
#include "updates/commands.hpp"
#include "window/window_mode.hpp"

namespace app {

// Adding a command:
//   1. Write its body in your area's own file. After the arguments it takes
//      exactly the services it uses, as parameters of their own types; its
//      type decides where it runs:
//        command::Answer f(const command::Args&, X...)                  main thread
//        void f(const command::Args&, X..., command::Respond)           main, answers later
//        asio::awaitable<command::Answer> f(command::Args, X...)        runtime
//      A service start-up does not build yet becomes a member of app::Services
//      (app/services.hpp), built in app/setup.cpp.
//   2. Put the body into its row below (and its header above): the row lists
//      the arguments with the helpers below and names the body with the
//      Services members it takes, in order, as on<body, &Services::x...>().
//   3. Run app_tests with KELVARA_WRITE_COMMANDS=1 to rewrite
//      page/src/shared/bridge/native-commands.json, and give the page's
//      COMMANDS in page/src/shared/bridge/commands.ts the same row: both
//      sides' tests compare themselves with that file.

namespace {

using command::ArgSpec;
using command::ArgType;
using Command = command::Command<Services>;

// The table's body for `body`, given these members of the services.
template <auto body, auto... members>
command::Body<Services> on() {
  return command::bind<Services, body, members...>();
}

ArgSpec text(std::string_view name) {
  return {name, ArgType::Text};
}
ArgSpec optional_text(std::string_view name) {
  return {name, ArgType::Text, true};
}
ArgSpec uuid(std::string_view name) {
  return {name, ArgType::Uuid};
}
ArgSpec optional_uuid(std::string_view name) {
  return {name, ArgType::Uuid, true};
}
ArgSpec u32(std::string_view name) {
  return {name, ArgType::U32};
}
ArgSpec u64(std::string_view name) {
  return {name, ArgType::U64};
}
ArgSpec boolean(std::string_view name) {
  return {name, ArgType::Bool};
}
ArgSpec any(std::string_view name) {
  return {name, ArgType::Any};
}
ArgSpec optional_any(std::string_view name) {
  return {name, ArgType::Any, true};
}
ArgSpec records(std::string_view name) {
  return {name, ArgType::RecordList};
}

const std::vector<Command>& table() {
  static const std::vector<Command> commands = {
      // The application shell.
      {"trace", {}, on<trace::trace_body, &Services::trace>()},
      {"clear_trace", {}, on<trace::clear_trace_body, &Services::trace>()},
      {"open_page", {text("page")}, on<open_page_body, &Services::opener>()},
      {"set_window_mode",
       {u32("width"), u32("height"), boolean("alwaysOnTop"), boolean("center")},
       on<window::set_window_mode_body, &Services::shell>()},
      {"open_app_menu", {u32("x"), u32("y")}, on<open_app_menu_body, &Services::shell>()},
      {"quit_ready", {}, on<quit_ready_body, &Services::shell>()},
      {"quit_waiting", {}, on<quit_waiting_body, &Services::shell>()},
      {"key_fence_passed", {}, on<key_fence_passed_body, &Services::shell>()},
      {"pointer_press_seen", {}, on<pointer_press_seen_body, &Services::shell>()},
      // The Live link.
      {"snapshot", {}, on<deltas::snapshot_body, &Services::mirror>()},
      {"connection_status", {}, on<osc::connection_status_body, &Services::connection_status>()},
      // Tools.
      {"execute_tool",
       {text("name"), any("args"), optional_any("context")},
       on<tools::execute_tool_body, &Services::tools, &Services::tool_calls, &Services::trace,
          &Services::redaction, &Services::clock>()},
      // Service client and account.
      {"account_status", {}, on<proxy::account_status_body, &Services::proxy>()},
      {"account_send_code", {text("email")}, on<proxy::account_send_code_body, &Services::proxy>()},
      {"account_sign_in",
       {text("email"), text("code")},
       on<proxy::account_sign_in_body, &Services::proxy>()},
      {"account_sign_out",
       {},
       on<proxy::account_sign_out_body, &Services::proxy, &Services::trace>()},
      {"account_consent",
       {boolean("enabled")},
       on<proxy::account_consent_body, &Services::proxy>()},
      {"account_accept_terms", {}, on<proxy::account_accept_terms_body, &Services::proxy>()},
      {"account_delete", {}, on<proxy::account_delete_body, &Services::proxy, &Services::trace>()},
      {"account_delete_shared", {}, on<proxy::account_delete_shared_body, &Services::proxy>()},
      // Model chat and settings.
      {"get_settings", {}, on<settings::get_settings_body, &Services::model>()},
      {"save_settings",
       {text("baseUrl"), text("modelName"), text("apiKey")},
       on<settings::save_settings_body>()},
      {"get_experience", {}, on<settings::get_experience_body, &Services::model>()},
      {"set_experience",
       {{"experience", ArgType::Experience}},
       on<settings::set_experience_body, &Services::model>()},
      {"model_complete",
       {{"messages", ArgType::RecordList, false, model::check_messages},
        optional_uuid("turnId"),
        optional_uuid("requestId"),
        {"round", ArgType::U8, true},
        {"captureEpoch", ArgType::U64, true}},
       on<model::model_complete_body, &Services::proxy, &Services::model, &Services::trace,
          &Services::clock, &Services::completions>()},
      // Conversation threads.
      {"save_thread",
       {text("setId"), optional_text("setPath"), records("exchanges"), optional_text("goal"),
        records("note"), u64("nextBullet"), records("outcomes")},
       on<threads::save_thread_body, &Services::config_folder, &Services::file_work,
          &Services::clock>()},
      {"load_thread",
       {text("setId"), optional_text("setPath")},
       on<threads::load_thread_body, &Services::config_folder, &Services::file_work,
          &Services::clock>()},
      // Problem reports.
      {"incident_snapshot",
       {{"exchange", ArgType::Record, true, reports::check_exchange}},
       on<reports::incident_snapshot_body, &Services::proxy, &Services::trace, &Services::mirror,
          &Services::clock>()},
      {"report_submit",
       {{"input", ArgType::Record, false, reports::check_report_input}},
       on<reports::report_submit_body, &Services::proxy, &Services::trace, &Services::mirror,
          &Services::clock>()},
      {"report_list", {}, on<reports::report_list_body, &Services::proxy>()},
      {"report_delete", {uuid("id")}, on<reports::report_delete_body, &Services::proxy>()},
      {"turn_event",
       {uuid("turnId"), any("event")},
       on<reports::turn_event_body, &Services::proxy, &Services::trace, &Services::clock>()},
      {"turn_feedback",
       {uuid("turnId"), any("feedback")},
       on<reports::turn_feedback_body, &Services::proxy>()},
      // Installation and updates.
      {"connector_status", {}, on<install::connector_status_body>()},
      {"live_is_running", {}, on<install::live_is_running_body>()},
      {"install_connector",
       {optional_text("userLibrary")},
       on<install::install_connector_body, &Services::shell>()},
      {"check_update",
       {},
       on<updates::check_update_body, &Services::updates, &Services::update_services>()},
      {"download_update",
       {},
       on<updates::download_update_body, &Services::updates, &Services::update_services>()},
      {"install_update",
       {},
       on<updates::install_update_body, &Services::updates, &Services::update_services>()},
      {"set_update_channel",
       {{"channel", ArgType::Channel}},
       on<updates::set_update_channel_body, &Services::updates, &Services::update_services>()},
  };
  return commands;
}

}  // namespace

std::span<const Command> command_table() {
  return table();
}

}  // namespace app
