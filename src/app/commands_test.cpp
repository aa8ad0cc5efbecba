#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_handler.hpp"
#include "app/commands.hpp"
#include "app/shell_commands.hpp"
#include "app/test_support.hpp"
#include "platform/fake_shell.hpp"
#include "trace/trace.hpp"

namespace app {
namespace {

using testing::Answers;
using testing::ManualOpener;

// A handler over fresh shared state, with a fake shell and opener.
struct Bench {
  SharedState state;
  ManualOpener opener;
  common::Runtime runtime{1, 1};
  platform::FakeShell shell;
  CommandEnv env{state, opener, runtime, common::system_clock(), &shell};
  CommandHandler handler{env};

  Bench() {
    state.trace = trace::make_shared_trace();
    state.coalescer = std::make_shared<common::Guarded<deltas::Coalescer>>();
    state.connection_status = std::make_shared<common::Guarded<osc::ConnectionStatus>>(
        osc::ConnectionStatus::bind_failed(11001, "Address already in use"));
  }

  // Runs a command that answers synchronously and returns its answer.
  Answer call(std::string_view command, common::Json arguments = common::Json::object()) {
    Answers answers;
    EXPECT_TRUE(handler.handle(command, arguments, answers.respond())) << command;
    EXPECT_EQ(answers.count(), 1u) << command << " did not answer on the calling thread";
    return answers.wait_for(0);
  }
};

TEST(CommandTable, HasExactlyThe35CommandsAndTheirThreads) {
  const std::set<std::string> expected_sync = {"trace",
                                               "clear_trace",
                                               "snapshot",
                                               "connection_status",
                                               "open_page",
                                               "set_window_mode",
                                               "load_thread",
                                               "incident_snapshot",
                                               "connector_status",
                                               "get_settings",
                                               "get_experience",
                                               "set_experience",
                                               "save_thread",
                                               "live_is_running",
                                               "install_connector"};
  const std::set<std::string> expected_async = {
      "execute_tool",          "account_status",  "account_send_code",    "account_sign_in",
      "account_sign_out",      "account_consent", "account_accept_terms", "account_delete",
      "account_delete_shared", "save_settings",   "model_complete",       "report_submit",
      "report_list",           "report_delete",   "turn_event",           "turn_feedback",
      "check_update",          "download_update", "install_update",       "set_update_channel"};
  std::set<std::string> sync, async;
  for (const Command& command : command_table()) {
    auto& side = command.runs == Runs::Sync ? sync : async;
    EXPECT_TRUE(side.insert(std::string(command.name)).second) << "twice: " << command.name;
  }
  EXPECT_EQ(command_table().size(), 35u);
  EXPECT_EQ(sync, expected_sync);
  EXPECT_EQ(async, expected_async);
}

TEST(CommandTable, DeclaresEachCommandsArgumentsInOrder) {
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> expected = {
      {"open_page", {"page"}},
      {"set_window_mode", {"width", "height", "alwaysOnTop", "center"}},
      {"execute_tool", {"name", "args", "context"}},
      {"account_send_code", {"email"}},
      {"account_sign_in", {"email", "code"}},
      {"account_consent", {"enabled"}},
      {"save_settings", {"baseUrl", "modelName", "apiKey"}},
      {"set_experience", {"experience"}},
      {"model_complete", {"messages", "turnId", "requestId", "round", "captureEpoch"}},
      {"save_thread", {"setId", "setPath", "exchanges", "goal", "note", "nextBullet", "outcomes"}},
      {"load_thread", {"setId", "setPath"}},
      {"incident_snapshot", {"exchange"}},
      {"report_submit", {"input"}},
      {"report_delete", {"id"}},
      {"turn_event", {"turnId", "event"}},
      {"turn_feedback", {"turnId", "feedback"}},
      {"install_connector", {"userLibrary"}},
      {"set_update_channel", {"channel"}},
  };
  for (const auto& [name, args] : expected) {
    auto found = std::find_if(command_table().begin(), command_table().end(),
                              [&](const Command& c) { return c.name == name; });
    ASSERT_NE(found, command_table().end()) << name;
    std::vector<std::string_view> declared;
    for (const ArgSpec& arg : found->args) declared.push_back(arg.name);
    EXPECT_EQ(declared, args) << name;
  }
  std::size_t with_arguments = 0;
  for (const Command& command : command_table()) with_arguments += command.args.empty() ? 0 : 1;
  EXPECT_EQ(with_arguments, expected.size());
}

TEST(CommandHandler, MatchesNamesExactlyAndCaseSensitively) {
  Bench bench;
  for (const char* name : {"Trace", "trace ", "TRACE", "threads", "", "clear-trace"}) {
    Answers answers;
    EXPECT_FALSE(bench.handler.handle(name, common::Json::object(), answers.respond())) << name;
    EXPECT_EQ(answers.count(), 0u) << name;
  }
}

TEST(CommandHandler, ArgumentErrorsNameTheArgumentAndTheCommand) {
  struct Case {
    const char* command;
    common::Json arguments;
    const char* error;  // empty: not an argument error
  };
  const common::Json mode = {
      {"width", 300}, {"height", 200}, {"alwaysOnTop", true}, {"center", false}};
  auto with = [](common::Json base, const char* key, common::Json value) {
    base[key] = std::move(value);
    return base;
  };
  auto without = [](common::Json base, const char* key) {
    base.erase(key);
    return base;
  };
  const char* uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::vector<Case> cases = {
      {"set_window_mode", with(mode, "width", -1),
       "command \"set_window_mode\": invalid argument \"width\": expected an integer from 0 to "
       "4294967295"},
      {"set_window_mode", with(mode, "width", 300.5),
       "command \"set_window_mode\": invalid argument \"width\": expected an integer from 0 to "
       "4294967295"},
      {"set_window_mode", with(mode, "height", 3.0),
       "command \"set_window_mode\": invalid argument \"height\": expected an integer from 0 to "
       "4294967295"},
      {"set_window_mode", with(mode, "height", 4294967296),
       "command \"set_window_mode\": invalid argument \"height\": expected an integer from 0 to "
       "4294967295"},
      {"set_window_mode", without(mode, "center"),
       "command \"set_window_mode\": missing argument \"center\""},
      {"set_window_mode", with(mode, "alwaysOnTop", "true"),
       "command \"set_window_mode\": invalid argument \"alwaysOnTop\": expected a boolean"},
      {"set_window_mode", with(mode, "alwaysOnTop", nullptr),
       "command \"set_window_mode\": invalid argument \"alwaysOnTop\": expected a boolean"},
      {"open_page", common::Json::object(), "command \"open_page\": missing argument \"page\""},
      {"open_page",
       {{"page", 3}},
       "command \"open_page\": invalid argument \"page\": expected a text"},
      {"open_page", common::Json::array(),
       "command \"open_page\": arguments must be a JSON object"},
      {"report_delete",
       {{"id", "not-a-uuid"}},
       "command \"report_delete\": invalid argument \"id\": expected a UUID"},
      {"set_experience",
       {{"experience", "expert"}},
       "command \"set_experience\": invalid argument \"experience\": expected one of "
       "\"new_to_live\", \"finishes_tracks\", \"mixes_for_others\""},
      {"set_update_channel",
       {{"channel", "Stable"}},
       "command \"set_update_channel\": invalid argument \"channel\": expected one of \"stable\", "
       "\"pilot\""},
      {"model_complete",
       {{"messages", {1, 2}}},
       "command \"model_complete\": invalid argument \"messages\": expected a list of objects"},
      {"model_complete",
       {{"messages", common::Json::array()}, {"round", 256}},
       "command \"model_complete\": invalid argument \"round\": expected an integer from 0 to 255"},
      {"turn_event", {{"turnId", uuid}}, "command \"turn_event\": missing argument \"event\""},
      // Optional arguments may be missing or null; "any" values may be null.
      {"model_complete", {{"messages", common::Json::array()}}, ""},
      {"model_complete", {{"messages", common::Json::array()}, {"turnId", nullptr}}, ""},
      {"load_thread", {{"setId", "s"}, {"setPath", nullptr}}, ""},
      {"turn_event", {{"turnId", uuid}, {"event", nullptr}}, ""},
      {"execute_tool", {{"name", "get_mixer"}, {"args", nullptr}}, ""},
  };
  for (const Case& c : cases) {
    Bench bench;
    Answers answers;
    ASSERT_TRUE(bench.handler.handle(c.command, c.arguments, answers.respond())) << c.command;
    const Answer answer = answers.wait_for(0);
    const std::string expected_json = common::dump_compact(common::Json(c.error));
    if (*c.error) {
      EXPECT_EQ(answer.kind(), Answer::Kind::PlainError) << c.command;
      EXPECT_EQ(answer.json(), expected_json) << c.command << " " << c.arguments.dump();
    } else {
      EXPECT_EQ(answer.json().find("argument"), std::string::npos)
          << c.command << " " << c.arguments.dump() << ": " << answer.json();
    }
  }
}

TEST(CommandHandler, CommandsOfAreasNotBuiltSaySo) {
  Bench bench;
  const Answer answer = bench.call("live_is_running");
  EXPECT_EQ(answer.kind(), Answer::Kind::PlainError);
  EXPECT_EQ(answer.json(), "\"This build does not include live_is_running yet.\"");
}

TEST(CommandHandler, TraceAndClearTrace) {
  Bench bench;
  (void)bench.state.trace->with([](trace::Trace& t) {
    t.push(trace::TraceStep::tool(1, "get_mixer", common::Json::object(), common::Json(1), 5, ""));
  });
  const Answer before = bench.call("trace");
  EXPECT_EQ(before.kind(), Answer::Kind::Value);
  EXPECT_NE(before.json().find("\"get_mixer\""), std::string::npos) << before.json();
  EXPECT_EQ(bench.call("clear_trace").json(), "null");
  EXPECT_EQ(bench.call("trace").json(), "[]");
}

TEST(CommandHandler, BrokenLocksFallBackWithoutFailing) {
  Bench bench;
  (void)bench.state.trace->with([](trace::Trace& t) {
    t.push(trace::TraceStep::tool(1, "get_mixer", common::Json::object(), common::Json(1), 5, ""));
  });
  bench.state.trace->mark_broken();
  bench.state.coalescer->mark_broken();
  bench.state.connection_status->mark_broken();
  struct Case {
    const char* command;
    const char* answer;
  };
  for (const Case& c : {Case{"trace", "[]"}, Case{"clear_trace", "null"}, Case{"snapshot", "[]"},
                        Case{"connection_status", R"({"status":"bound"})"}}) {
    const Answer answer = bench.call(c.command);
    EXPECT_EQ(answer.kind(), Answer::Kind::Value) << c.command;
    EXPECT_EQ(answer.json(), c.answer) << c.command;
  }
}

TEST(CommandHandler, StateNeverRegisteredIsTheHandlersOwnError) {
  Bench bench;
  bench.state.trace.reset();
  const Answer answer = bench.call("trace");
  EXPECT_EQ(answer.kind(), Answer::Kind::PlainError);
  EXPECT_NE(answer.json().find("Trace"), std::string::npos);
}

TEST(OpenPage, OpensTheKnownPagesWithoutWaitingForTheBrowser) {
  struct Case {
    const char* page;
    const char* address;
  };
  const Case cases[] = {{"terms", "https://kelvara.app/terms"},
                        {"privacy", "https://kelvara.app/privacy"},
                        {"support", "mailto:support@kelvara.app"}};
  for (const Case& c : cases) {
    Bench bench;
    Answers answers;
    ASSERT_TRUE(bench.handler.handle("open_page", {{"page", c.page}}, answers.respond()));
    ASSERT_EQ(bench.opener.opened, std::vector<std::string>{c.address});
    EXPECT_EQ(answers.count(), 0u) << "answered before the browser finished";
    bench.opener.pending.front()(common::ok_unit);
    EXPECT_EQ(answers.wait_for(0).json(), "null");
  }
}

TEST(OpenPage, UnknownPagesAndBrowserFailuresAreServiceErrors) {
  {
    Bench bench;
    const Answer answer = bench.call("open_page", {{"page", "Terms"}});
    EXPECT_EQ(answer.kind(), Answer::Kind::ServiceError);
    EXPECT_EQ(answer.json(), R"({"code":"invalid_request","message":"Unknown page."})");
    EXPECT_TRUE(bench.opener.opened.empty());
  }
  {
    Bench bench;
    Answers answers;
    ASSERT_TRUE(bench.handler.handle("open_page", {{"page", "privacy"}}, answers.respond()));
    bench.opener.pending.front()(common::err(std::string("xdg-open exited with status 4")));
    const Answer answer = answers.wait_for(0);
    EXPECT_EQ(answer.kind(), Answer::Kind::ServiceError);
    EXPECT_EQ(answer.json(),
              R"({"code":"open_failed","message":"The browser could not be opened."})");
  }
}

TEST(SetWindowModeCommand, AppliesTheModeOrAnswersThePlainError) {
  Bench bench;
  bench.shell.main_window.rect = {1800, 10, 380, 480};
  const common::Json mode = {
      {"width", 300}, {"height", 200}, {"alwaysOnTop", false}, {"center", false}};
  EXPECT_EQ(bench.call("set_window_mode", mode).json(), "null");
  EXPECT_EQ(bench.shell.main_window.calls,
            (std::vector<std::string>{"size 300x200", "top 0", "move 1620,10"}));

  bench.shell.has_main = false;
  EXPECT_EQ(bench.call("set_window_mode", mode).json(), "\"no main window\"");
}

// A table of test commands to see how bodies of each kind are run.
Answer throwing_sync(const Args&, CommandEnv&) {
  throw std::runtime_error("boom");
}
asio::awaitable<Answer> echo_async(Args args, CommandEnv&) {
  co_return Answer::value(common::Json(args.text("word")));
}
asio::awaitable<Answer> throwing_async(Args, CommandEnv&) {
  throw std::runtime_error("async boom");
  co_return Answer::null();
}

TEST(CommandHandler, AsyncBodiesRunOnTheRuntimeAndEveryCallIsAnswered) {
  static const std::vector<Command> table = {
      {"echo", Runs::Async, {{"word", ArgType::Text}}, AsyncBody{echo_async}},
      {"fails", Runs::Async, {}, AsyncBody{throwing_async}},
      {"fails_now", Runs::Sync, {}, SyncBody{throwing_sync}},
  };
  Bench bench;
  CommandHandler handler(bench.env, table);
  Answers answers;
  ASSERT_TRUE(handler.handle("echo", {{"word", "hi"}}, answers.respond()));
  EXPECT_EQ(answers.wait_for(0).json(), "\"hi\"");
  ASSERT_TRUE(handler.handle("fails", common::Json::object(), answers.respond()));
  EXPECT_EQ(answers.wait_for(1).json(), "\"The command fails failed: async boom\"");
  ASSERT_TRUE(handler.handle("fails_now", common::Json::object(), answers.respond()));
  EXPECT_EQ(answers.wait_for(2).json(), "\"The command fails_now failed: boom\"");
}

}  // namespace
}  // namespace app
