#include "app/shell_commands.hpp"

#include "app/build_values.hpp"
#include "common/diag.hpp"
#include "trace/commands.hpp"
#include "window/window_mode.hpp"

namespace app {

Answer trace_body(const Args&, CommandEnv& env) {
  if (!env.state.trace) return not_registered("Trace");
  return Answer::value(trace::trace_command(env.state.trace));
}

Answer clear_trace_body(const Args&, CommandEnv& env) {
  if (!env.state.trace) return not_registered("Trace");
  return Answer::value(trace::clear_trace_command(env.state.trace));
}

std::optional<std::string_view> page_address(std::string_view page) {
  if (page == "terms") return kTermsAddress;
  if (page == "privacy") return kPrivacyAddress;
  if (page == "support") return kSupportAddress;
  return std::nullopt;
}

void open_page_body(const Args& args, CommandEnv& env, Respond respond) {
  const auto address = page_address(args.text("page"));
  if (!address) {
    respond(Answer::service_error("invalid_request", "Unknown page."));
    return;
  }
  // The opener answers from its own thread, so the window never waits on the browser.
  env.opener.open(
      std::string(*address), [respond = std::move(respond)](common::Status<std::string> opened) {
        if (opened.ok()) {
          respond(Answer::null());
          return;
        }
        common::diag_line("open_page: " + opened.error());
        respond(Answer::service_error("open_failed", "The browser could not be opened."));
      });
}

Answer set_window_mode_body(const Args& args, CommandEnv& env) {
  if (!env.shell) return Answer::plain_error("no main window");
  auto applied = window::set_window_mode(
      *env.shell, static_cast<std::uint32_t>(args.unsigned_integer("width")),
      static_cast<std::uint32_t>(args.unsigned_integer("height")), args.boolean("alwaysOnTop"),
      args.boolean("center"));
  if (!applied.ok()) return Answer::plain_error(applied.error());
  return Answer::null();
}

}  // namespace app
