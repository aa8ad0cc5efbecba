#include "app/commands.hpp"

#include "app/live_commands.hpp"
#include "app/shell_commands.hpp"

namespace app {

namespace {

constexpr NotBuilt kNotBuilt{};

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
ArgSpec record(std::string_view name) {
  return {name, ArgType::Record};
}
ArgSpec optional_record(std::string_view name) {
  return {name, ArgType::Record, true};
}
ArgSpec records(std::string_view name) {
  return {name, ArgType::RecordList};
}

const std::vector<Command>& table() {
  static const std::vector<Command> commands = {
      // The application shell.
      {"trace", Runs::Sync, {}, SyncBody{trace_body}},
      {"clear_trace", Runs::Sync, {}, SyncBody{clear_trace_body}},
      {"open_page", Runs::Sync, {text("page")}, DeferredBody{open_page_body}},
      {"set_window_mode",
       Runs::Sync,
       {u32("width"), u32("height"), boolean("alwaysOnTop"), boolean("center")},
       SyncBody{set_window_mode_body}},
      // The Live link.
      {"snapshot", Runs::Sync, {}, SyncBody{snapshot_body}},
      {"connection_status", Runs::Sync, {}, SyncBody{connection_status_body}},
      // Tools.
      {"execute_tool",
       Runs::Async,
       {text("name"), any("args"), optional_any("context")},
       AsyncBody{execute_tool_body}},
      // Service client and account.
      {"account_status", Runs::Async, {}, kNotBuilt},
      {"account_send_code", Runs::Async, {text("email")}, kNotBuilt},
      {"account_sign_in", Runs::Async, {text("email"), text("code")}, kNotBuilt},
      {"account_sign_out", Runs::Async, {}, kNotBuilt},
      {"account_consent", Runs::Async, {boolean("enabled")}, kNotBuilt},
      {"account_accept_terms", Runs::Async, {}, kNotBuilt},
      {"account_delete", Runs::Async, {}, kNotBuilt},
      {"account_delete_shared", Runs::Async, {}, kNotBuilt},
      // Model chat and settings.
      {"get_settings", Runs::Sync, {}, kNotBuilt},
      {"save_settings",
       Runs::Async,
       {text("baseUrl"), text("modelName"), text("apiKey")},
       kNotBuilt},
      {"get_experience", Runs::Sync, {}, kNotBuilt},
      {"set_experience", Runs::Sync, {{"experience", ArgType::Experience}}, kNotBuilt},
      {"model_complete",
       Runs::Async,
       {records("messages"),
        optional_uuid("turnId"),
        optional_uuid("requestId"),
        {"round", ArgType::U8, true},
        {"captureEpoch", ArgType::U64, true}},
       kNotBuilt},
      // Conversation threads.
      {"save_thread",
       Runs::Sync,
       {text("setId"), optional_text("setPath"), records("exchanges"), optional_text("goal"),
        records("note"), u64("nextBullet"), records("outcomes")},
       kNotBuilt},
      {"load_thread", Runs::Sync, {text("setId"), optional_text("setPath")}, kNotBuilt},
      // Problem reports.
      {"incident_snapshot", Runs::Sync, {optional_record("exchange")}, kNotBuilt},
      {"report_submit", Runs::Async, {record("input")}, kNotBuilt},
      {"report_list", Runs::Async, {}, kNotBuilt},
      {"report_delete", Runs::Async, {uuid("id")}, kNotBuilt},
      {"turn_event", Runs::Async, {uuid("turnId"), any("event")}, kNotBuilt},
      {"turn_feedback", Runs::Async, {uuid("turnId"), any("feedback")}, kNotBuilt},
      // Installation and updates.
      {"connector_status", Runs::Sync, {}, kNotBuilt},
      {"live_is_running", Runs::Sync, {}, kNotBuilt},
      {"install_connector", Runs::Sync, {optional_text("userLibrary")}, kNotBuilt},
      {"check_update", Runs::Async, {}, kNotBuilt},
      {"download_update", Runs::Async, {}, kNotBuilt},
      {"install_update", Runs::Async, {}, kNotBuilt},
      {"set_update_channel", Runs::Async, {{"channel", ArgType::Channel}}, kNotBuilt},
  };
  return commands;
}

}  // namespace

std::span<const Command> command_table() {
  return table();
}

std::string not_built_text(std::string_view command) {
  return "This build does not include " + std::string(command) + " yet.";
}

Answer not_registered(std::string_view state_name) {
  return Answer::plain_error("Kelvara is not ready: " + std::string(state_name) +
                             " was never set up.");
}

}  // namespace app
