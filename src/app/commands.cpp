#include "app/commands.hpp"

#include "app/menu.hpp"
#include "app/shell_commands.hpp"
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
//   1. Write its body in your area's own file. Its type decides where it runs:
//        command::Answer f(const command::Args&, command::Env&)         main thread
//        void f(const command::Args&, command::Env&, command::Respond)  main, answers later
//        asio::awaitable<command::Answer> f(command::Args, command::Env&)  runtime
//      The body finds its area's shared objects with env.find<Handle>() and
//      answers command::not_registered("Name") when one is missing; start-up
//      registers them with shared.provide(handle) in app/setup.cpp.
//   2. Put the body into its row below (and its header above); the row lists
//      the arguments with the helpers below.
//   3. Run app_tests with KELVARA_WRITE_COMMANDS=1 to rewrite
//      page/src/shared/bridge/native-commands.json, and give the page's
//      COMMANDS in page/src/shared/bridge/commands.ts the same row: both
//      sides' tests compare themselves with that file.

namespace {

using command::ArgSpec;
using command::ArgType;
using command::Command;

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
      {"trace", {}, trace::trace_body},
      {"clear_trace", {}, trace::clear_trace_body},
      {"open_page", {text("page")}, open_page_body},
      {"set_window_mode",
       {u32("width"), u32("height"), boolean("alwaysOnTop"), boolean("center")},
       window::set_window_mode_body},
      {"open_app_menu", {u32("x"), u32("y")}, open_app_menu_body},
      // The Live link.
      {"snapshot", {}, deltas::snapshot_body},
      {"connection_status", {}, osc::connection_status_body},
      // Tools.
      {"execute_tool",
       {text("name"), any("args"), optional_any("context")},
       tools::execute_tool_body},
      // Service client and account.
      {"account_status", {}, proxy::account_status_body},
      {"account_send_code", {text("email")}, proxy::account_send_code_body},
      {"account_sign_in", {text("email"), text("code")}, proxy::account_sign_in_body},
      {"account_sign_out", {}, proxy::account_sign_out_body},
      {"account_consent", {boolean("enabled")}, proxy::account_consent_body},
      {"account_accept_terms", {}, proxy::account_accept_terms_body},
      {"account_delete", {}, proxy::account_delete_body},
      {"account_delete_shared", {}, proxy::account_delete_shared_body},
      // Model chat and settings.
      {"get_settings", {}, settings::get_settings_body},
      {"save_settings",
       {text("baseUrl"), text("modelName"), text("apiKey")},
       settings::save_settings_body},
      {"get_experience", {}, settings::get_experience_body},
      {"set_experience", {{"experience", ArgType::Experience}}, settings::set_experience_body},
      {"model_complete",
       {{"messages", ArgType::RecordList, false, model::check_messages},
        optional_uuid("turnId"),
        optional_uuid("requestId"),
        {"round", ArgType::U8, true},
        {"captureEpoch", ArgType::U64, true}},
       model::model_complete_body},
      // Conversation threads.
      {"save_thread",
       {text("setId"), optional_text("setPath"), records("exchanges"), optional_text("goal"),
        records("note"), u64("nextBullet"), records("outcomes")},
       threads::save_thread_body},
      {"load_thread", {text("setId"), optional_text("setPath")}, threads::load_thread_body},
      // Problem reports.
      {"incident_snapshot",
       {{"exchange", ArgType::Record, true, reports::check_exchange}},
       reports::incident_snapshot_body},
      {"report_submit",
       {{"input", ArgType::Record, false, reports::check_report_input}},
       reports::report_submit_body},
      {"report_list", {}, reports::report_list_body},
      {"report_delete", {uuid("id")}, reports::report_delete_body},
      {"turn_event", {uuid("turnId"), any("event")}, reports::turn_event_body},
      {"turn_feedback", {uuid("turnId"), any("feedback")}, reports::turn_feedback_body},
      // Installation and updates.
      {"connector_status", {}, install::connector_status_body},
      {"live_is_running", {}, install::live_is_running_body},
      {"install_connector", {optional_text("userLibrary")}, install::install_connector_body},
      {"check_update", {}, updates::check_update_body},
      {"download_update", {}, updates::download_update_body},
      {"install_update", {}, updates::install_update_body},
      {"set_update_channel", {{"channel", ArgType::Channel}}, updates::set_update_channel_body},
  };
  return commands;
}

}  // namespace

std::span<const Command> command_table() {
  return table();
}

}  // namespace app
