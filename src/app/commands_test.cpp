/*
 * Checks the command table against the JSON description kept for the page, checks argument rules
 * without running a body, and then sends commands through a handler to see what the page would get
 * back. A test that handles commands builds a Bench, passes a name and JSON arguments to the
 * handler, and reads the answer from an Answers collector. The return value of handle says only
 * whether the name is known; bad arguments, refusals and exceptions all arrive as answers. Bodies
 * that finish on the calling thread go through Bench::call, while later answers are waited for by
 * their index in the collector.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/commands.hpp"
#include "app/menu.hpp"
#include "app/test_services.hpp"
#include "app/test_support.hpp"
#include "command/handler.hpp"
#include "deltas/coalescer.hpp"
#include "osc/connection_status.hpp"
#include "platform/fake_shell.hpp"
#include "proxy/proxy.hpp"
#include "settings/settings.hpp"
#include "threads/commands.hpp"
#include "tools/dispatch/execute_tool.hpp"
#include "trace/trace.hpp"
#include "updates/updates.hpp"

namespace app {
namespace {

using command::Answer;
using command::Args;
using command::ArgType;
using Command = command::Command<Services>;

using testing::Answers;
using testing::ManualOpener;
using testing::TempFolder;
using testing::test_services;

// A handler over fresh shared objects, with a fake shell and opener, a
// service client that is signed out and reaches no service, no Live link,
// and file work done at once on the caller's thread.
struct Bench {
  // Members are built in the order they are declared, so everything the initialiser of services
  // reads must stand above it, and the handler must come last because it takes both runtime and
  // services.
  ManualOpener opener;
  common::Runtime runtime{1, 1};
  platform::FakeShell shell;
  TempFolder folder;
  std::shared_ptr<const common::Clock> clock = common::system_clock();
  trace::SharedTrace trace = trace::make_shared_trace();
  deltas::MirrorHandle coalescer = std::make_shared<common::Guarded<deltas::Coalescer>>();
  // Starts as a failed bind rather than a bound port, so that the "bound" answer expected in the
  // poisoned-lock test can come only from the fallback and not from this stored status.
  osc::StatusHandle connection_status = std::make_shared<common::Guarded<osc::ConnectionStatus>>(
      osc::ConnectionStatus::bind_failed(11001, "Address already in use"));
  Services services = test_services(shell, opener, folder.path(), clock, coalescer,
                                    connection_status, trace, threads::FileWork{});
  command::Handler<Services> handler{runtime, services, command_table()};

  // Runs a command that answers synchronously and returns its answer.
  Answer call(std::string_view command, common::Json arguments = common::Json::object()) {
    // The count is read before wait_for, because waiting first would hide a body that answers late
    // from another thread. The checks are EXPECT and not ASSERT since this function returns a
    // value, so a failed check still goes on to wait_for.
    Answers answers;
    EXPECT_TRUE(handler.handle(command, arguments, answers.respond())) << command;
    EXPECT_EQ(answers.count(), 1u) << command << " did not answer on the calling thread";
    return answers.wait_for(0);
  }
};

// The table as JSON is kept beside the page's command list, whose tests
// compare the page's names and argument types with it.
const std::filesystem::path kDescription =
    std::filesystem::path(KELVARA_SOURCE_DIR) / "page/src/shared/bridge/native-commands.json";

// The comparison is of whole text, so a changed indent or a lost final newline fails it just as a
// changed argument does.
TEST(CommandTable, MatchesTheDescriptionThePageIsTestedAgainst) {
  const std::string described = command::describe(command_table()).dump(2) + "\n";
  // Only the presence of the variable counts, whatever its value. The file is then read back
  // below, so a rewriting run compares the table with what it has just written.
  if (std::getenv("KELVARA_WRITE_COMMANDS")) {
    // The stream is a temporary that closes at the end of this statement, which puts the text on
    // disk before the file is opened for reading.
    std::ofstream(kDescription) << described;
  }
  std::ifstream file(kDescription);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that cannot be opened reads as empty text and fails the comparison.
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(written, described)
      << "The command table changed: run app_tests with KELVARA_WRITE_COMMANDS=1 to rewrite "
      << kDescription << ", then update the page's COMMANDS in page/src/shared/bridge/commands.ts.";
}

// Inserting into a set reports false for a name already there, so the failure message gives the
// repeated name.
TEST(CommandTable, NamesEachCommandOnce) {
  std::set<std::string_view> names;
  for (const Command& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << "twice: " << command.name;
  }
}

// A record argument comes from the page as an object or as an array of its
// values in key order. The table lets both through to the record's reader,
// which reads them alike and answers its own reason for a record that fits
// neither form.
TEST(CommandTable, RecordArgumentsTakeTheObjectAndTheArrayForm) {
  // Finds a command's argument list by name. The returned span points into the table, which is a
  // function's static and so outlives the test; an unknown name records a failure and gives an
  // empty span.
  auto specs_of = [](std::string_view name) {
    for (const Command& command : command_table())
      if (command.name == name) return std::span<const command::ArgSpec>(command.args);
    ADD_FAILURE() << "no command " << name;
    return std::span<const command::ArgSpec>();
  };
  const char* id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Gives three of the nine keys an Exchange has. Both this object and the array of three below
  // are accepted, so the remaining six may be left out, while the array of two in the cases is
  // refused.
  const common::Json exchange_object = {
      {"question", "Why is the kick quiet?"}, {"answer", "It is at -12 dB."}, {"error", nullptr}};
  const common::Json exchange_array = {"Why is the kick quiet?", "It is at -12 dB.", nullptr};
  const common::Json input_object = {{"id", id},
                                     {"accountId", "m1"},
                                     {"origin", "settings"},
                                     {"description", "It froze."},
                                     {"includeDiagnostics", true},
                                     {"exchange", exchange_object}};
  // The nested exchange is in array form as well, so one value covers both levels. Of the six
  // places only the last may be missing: the cases accept five elements and refuse the four of
  // short_input.
  const common::Json input_array = {id, "m1", "settings", "It froze.", true, exchange_array};
  const common::Json short_input = {id, "m1", "settings", "It froze."};

  struct Case {
    const char* command;
    const char* argument;
    common::Json value;
    std::string error;  // empty: accepted
  };
  // A null exchange passes because the table marks that argument optional. The error texts are
  // compared in full, so a new key in either record changes the counts quoted here.
  const std::vector<Case> cases = {
      {"incident_snapshot", "exchange", exchange_object, ""},
      {"incident_snapshot", "exchange", exchange_array, ""},
      {"incident_snapshot", "exchange", nullptr, ""},
      {"incident_snapshot", "exchange", common::Json::array({"q", nullptr}),
       "command \"incident_snapshot\": invalid argument \"exchange\": expected Exchange has 9 "
       "keys; an "
       "array of 2 elements does not fit"},
      {"incident_snapshot", "exchange", "q",
       "command \"incident_snapshot\": invalid argument \"exchange\": expected an object or an "
       "array"},
      {"report_submit", "input", input_object, ""},
      {"report_submit", "input", input_array, ""},
      {"report_submit", "input", {id, "m1", "settings", "It froze.", false}, ""},
      {"report_submit", "input", short_input,
       "command \"report_submit\": invalid argument \"input\": expected input has 6 keys; an array "
       "of 4 "
       "elements does not fit"},
      {"report_submit", "input", 7,
       "command \"report_submit\": invalid argument \"input\": expected an object or an array"},
  };
  for (const Case& c : cases) {
    // Calls the checker directly with an object of one key, so no body runs and an accepted record
    // proves only that its form fits.
    const auto checked =
        command::check_arguments(c.command, specs_of(c.command), {{c.argument, c.value}});
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.command << " " << c.value.dump() << ": "
                                << (checked.ok() ? "" : checked.error());
    } else {
      // The error is read only when there is one. A value that is wrongly accepted compares as
      // empty text against the expected reason and fails with both shown.
      EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.value.dump();
    }
  }
}

// Tries changes of case, a trailing space, a dash for the underscore, the empty name and a word
// that is no command.
TEST(CommandHandler, MatchesNamesExactlyAndCaseSensitively) {
  Bench bench;
  for (const char* name : {"Trace", "trace ", "TRACE", "threads", "", "clear-trace"}) {
    Answers answers;
    EXPECT_FALSE(bench.handler.handle(name, common::Json::object(), answers.respond())) << name;
    // An unknown name must leave the responder unused, so that the false result is the caller's
    // one sign that nobody will answer.
    EXPECT_EQ(answers.count(), 0u) << name;
  }
}

TEST(CommandHandler, ArgumentErrorsNameTheArgumentAndTheCommand) {
  struct Case {
    const char* command;
    common::Json arguments;
    const char* error;  // empty: not an argument error
  };
  // A complete set of valid arguments. Each window case alters one field of it, so the error can
  // only be about that field.
  const common::Json mode = {
      {"width", 300}, {"height", 200}, {"alwaysOnTop", true}, {"center", false}};
  // Both helpers take the base by value and return the changed copy, which leaves mode intact for
  // the next case.
  auto with = [](common::Json base, const char* key, common::Json value) {
    base[key] = std::move(value);
    return base;
  };
  auto without = [](common::Json base, const char* key) {
    base.erase(key);
    return base;
  };
  const char* uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The numbers sit just outside their ranges: 4294967296 is one more than 32 bits hold, and 256
  // one more than 8 bits hold. The value 3.0 is refused although it is whole, because it is stored
  // as a floating-point number. A null for a required boolean counts as invalid, not as missing;
  // for an optional argument it counts as absent.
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
       {{"messages", "hello"}},
       "command \"model_complete\": invalid argument \"messages\": expected a list"},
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
    // A new bench for each case, so that the accepted commands, whose bodies do run, cannot affect
    // later cases.
    Bench bench;
    Answers answers;
    // The result is true even for bad arguments: the name was found, and the refusal comes through
    // the responder.
    ASSERT_TRUE(bench.handler.handle(c.command, c.arguments, answers.respond())) << c.command;
    const Answer answer = answers.wait_for(0);
    // The answer carries the message as a JSON string, so its quotation marks are escaped;
    // encoding the expected text the same way makes the two comparable.
    const std::string expected_json = common::dump_compact(common::Json(c.error));
    if (*c.error) {
      EXPECT_EQ(answer.kind(), Answer::Kind::PlainError) << c.command;
      EXPECT_EQ(answer.json(), expected_json) << c.command << " " << c.arguments.dump();
    } else {
      // An accepted command may still answer an error of its own, for instance because the service
      // client is signed out. The check is therefore only that the answer does not speak of an
      // argument.
      EXPECT_EQ(answer.json().find("argument"), std::string::npos)
          << c.command << " " << c.arguments.dump() << ": " << answer.json();
    }
  }
}

// The page may send records as objects or as arrays of their values; the
// thread area reads them, and a refused record answers its reason.
TEST(CommandHandler, ThreadsAreSavedAndLoadedThroughTheTable) {
  Bench bench;
  // The process id in the name keeps test runs that overlap from using the same folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("kelvara-app-threads-" + std::to_string(::getpid()));
  bench.services.config_folder = threads::ConfigFolder{folder};
  // The exchange and the note go in as arrays of three and five values in key order, which is the
  // shorter of the two record forms.
  const common::Json save = {{"setId", "set"},
                             {"setPath", nullptr},
                             {"exchanges", {{"q", "a", nullptr}}},
                             {"goal", nullptr},
                             {"note", {{"b0", "move", "t", 1, true}}},
                             {"nextBullet", 1},
                             {"outcomes", common::Json::array()}};
  EXPECT_EQ(bench.call("save_thread", save).json(), "null");
  const Answer loaded = bench.call("load_thread", {{"setId", "set"}});
  EXPECT_EQ(loaded.kind(), Answer::Kind::Value);
  // The exchange was sent as an array but comes back as an object with named keys, so the reader
  // gave each position its key.
  EXPECT_NE(loaded.json().find(R"("exchanges":[{"question":"q","answer":"a","error":null}])"),
            std::string::npos)
      << loaded.json();
  // A set that was never saved answers null and not an error.
  EXPECT_EQ(bench.call("load_thread", {{"setId", "other"}}).json(), "null");

  common::Json refused = save;
  // Differs from the accepted note only in its fourth value, -1 in place of 1. The reason must
  // name the list, the index and the record type.
  refused["note"] = {{"b0", "move", "t", -1, true}};
  const Answer answer = bench.call("save_thread", refused);
  EXPECT_EQ(answer.kind(), Answer::Kind::PlainError);
  EXPECT_NE(answer.json().find("note[0]: Bullet"), std::string::npos) << answer.json();
  // Reached even when a check above fails, because those are EXPECT checks that do not leave the
  // test; an ASSERT before this line could leave the folder behind.
  std::filesystem::remove_all(folder);
}

TEST(CommandHandler, TraceAndClearTrace) {
  Bench bench;
  (void)bench.trace->with([](trace::Trace& t) {
    // Pushed straight into the shared trace, with no tool run, so the test depends on the two
    // trace commands alone.
    t.push(trace::TraceStep::tool(1, "get_mixer", common::Json::object(), common::Json(1), 5, ""));
  });
  const Answer before = bench.call("trace");
  EXPECT_EQ(before.kind(), Answer::Kind::Value);
  EXPECT_NE(before.json().find("\"get_mixer\""), std::string::npos) << before.json();
  EXPECT_EQ(bench.call("clear_trace").json(), "null");
  // Asks again through the command, since the null answer of clear_trace does not show that the
  // shared trace was emptied.
  EXPECT_EQ(bench.call("trace").json(), "[]");
}

TEST(CommandHandler, PoisonedLocksFallBackWithoutFailing) {
  Bench bench;
  (void)bench.trace->with([](trace::Trace& t) {
    // The trace holds a step before its lock is poisoned, so the "[]" expected below shows the
    // fallback and not a trace that was empty anyway.
    t.push(trace::TraceStep::tool(1, "get_mixer", common::Json::object(), common::Json(1), 5, ""));
  });
  bench.trace->mark_poisoned();
  bench.coalescer->mark_poisoned();
  bench.connection_status->mark_poisoned();
  struct Case {
    const char* command;
    const char* answer;
  };
  // Each command must still answer a value of its usual shape. For connection_status that is
  // "bound", although the bench began with a failed bind.
  for (const Case& c : {Case{"trace", "[]"}, Case{"clear_trace", "null"}, Case{"snapshot", "[]"},
                        Case{"connection_status", R"({"status":"bound"})"}}) {
    const Answer answer = bench.call(c.command);
    EXPECT_EQ(answer.kind(), Answer::Kind::Value) << c.command;
    EXPECT_EQ(answer.json(), c.answer) << c.command;
  }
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
    // Compares the whole list, so the address must be opened exactly once and before handle
    // returns.
    ASSERT_EQ(bench.opener.opened, std::vector<std::string>{c.address});
    EXPECT_EQ(answers.count(), 0u) << "answered before the browser finished";
    // The opener keeps the callback until the test calls it. Success is reported only here, and
    // only then may the command answer null.
    bench.opener.pending.front()(common::ok_unit);
    EXPECT_EQ(answers.wait_for(0).json(), "null");
  }
}

TEST(OpenPage, UnknownPagesAndBrowserFailuresAreServiceErrors) {
  {
    Bench bench;
    // Page names are case-sensitive, so "Terms" is unknown. It is refused on the calling thread,
    // and the opener is never asked.
    const Answer answer = bench.call("open_page", {{"page", "Terms"}});
    EXPECT_EQ(answer.kind(), Answer::Kind::ServiceError);
    EXPECT_EQ(answer.json(), R"({"code":"invalid_request","message":"Unknown page."})");
    EXPECT_TRUE(bench.opener.opened.empty());
  }
  {
    Bench bench;
    Answers answers;
    ASSERT_TRUE(bench.handler.handle("open_page", {{"page", "privacy"}}, answers.respond()));
    // The opener's own text must not reach the page: the answer below has a fixed code and message
    // without the exit status.
    bench.opener.pending.front()(common::err(std::string("xdg-open exited with status 4")));
    const Answer answer = answers.wait_for(0);
    EXPECT_EQ(answer.kind(), Answer::Kind::ServiceError);
    EXPECT_EQ(answer.json(),
              R"({"code":"open_failed","message":"The browser could not be opened."})");
  }
}

TEST(OpenAppMenuCommand, OpensTheInstalledMenuWhereThePageAsksOrSaysWhyNot) {
  Bench bench;
  const common::Json at = {{"x", 344}, {"y", 30}};
  // Before the menu is installed the shell has nothing to open.
  EXPECT_EQ(bench.call("open_app_menu", at).json(), "\"no menu has been set\"");
  // Installs into the same shell the services were given, which is why the identical call now
  // succeeds.
  ASSERT_TRUE(install_menu(bench.shell).ok());
  EXPECT_EQ(bench.call("open_app_menu", at).json(), "null");
  // The list holds one point although the command ran twice, so the refused first call opened
  // nothing.
  EXPECT_EQ(bench.shell.menu_opened_at, (std::vector<platform::Point>{{344, 30}}));
}

TEST(SetWindowModeCommand, AppliesTheModeOrAnswersThePlainError) {
  Bench bench;
  // At x 1800 a window 300 wide would end at 2100. The expected move to 1620 puts its right edge
  // at 1620 + 300 = 1920, and the y of 10 stays.
  bench.shell.main_window.rect = {1800, 10, 380, 480};
  const common::Json mode = {
      {"width", 300}, {"height", 200}, {"alwaysOnTop", false}, {"center", false}};
  EXPECT_EQ(bench.call("set_window_mode", mode).json(), "null");
  // The calls are compared in order: the size is set first, then the always-on-top state, then the
  // position.
  EXPECT_EQ(bench.shell.main_window.calls,
            (std::vector<std::string>{"size 300x200", "top 0", "move 1620,10"}));

  // With no main window the reason comes back as plain JSON text, not as an object with a code.
  bench.shell.has_main = false;
  EXPECT_EQ(bench.call("set_window_mode", mode).json(), "\"no main window\"");
}

// A table of test commands to see how bodies of each kind are run.
Answer throwing_sync(const Args&, const Services&) {
  // Leaves the body before any answer exists, so the handler has to make one from the exception.
  throw std::runtime_error("boom");
}
// Takes its arguments by value so that the coroutine keeps its own copy; it may run after the
// caller's objects are gone.
asio::awaitable<Answer> echo_async(Args args, const Services&) {
  co_return Answer::value(common::Json(args.text("word")));
}
asio::awaitable<Answer> throwing_async(Args, const Services&) {
  throw std::runtime_error("async boom");
  // Never reached, but the co_return makes this function a coroutine. Without it the exception
  // would be thrown at the call itself and not when the coroutine runs.
  co_return Answer::null();
}

TEST(CommandHandler, AsyncBodiesRunOnTheRuntimeAndEveryCallIsAnswered) {
  static const std::vector<Command> table = {
      {"echo", {{"word", ArgType::Text}}, echo_async},
      {"fails", {}, throwing_async},
      {"fails_now", {}, throwing_sync},
  };
  // The thread follows from the body's type alone: the awaitable one is for the runtime, the one
  // returning a plain Answer for the main thread.
  EXPECT_EQ(command::runs_on(table[0]), "runtime");
  EXPECT_EQ(command::runs_on(table[2]), "main");
  Bench bench;
  // A second handler on the bench's runtime and services, with the small table in place of the
  // application's.
  command::Handler<Services> handler(bench.runtime, bench.services, table);
  Answers answers;
  ASSERT_TRUE(handler.handle("echo", {{"word", "hi"}}, answers.respond()));
  // One collector serves all three calls. Each answer is awaited before the next command is sent,
  // so the indexes 0, 1 and 2 follow the order of the calls.
  EXPECT_EQ(answers.wait_for(0).json(), "\"hi\"");
  ASSERT_TRUE(handler.handle("fails", common::Json::object(), answers.respond()));
  // Exceptions from either kind of body become the same text, with the command's name and the
  // exception's message.
  EXPECT_EQ(answers.wait_for(1).json(), "\"The command fails failed: async boom\"");
  ASSERT_TRUE(handler.handle("fails_now", common::Json::object(), answers.respond()));
  EXPECT_EQ(answers.wait_for(2).json(), "\"The command fails_now failed: boom\"");
}

}  // namespace
}  // namespace app
