#include "window/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "window/testing/watched_message.hpp"

namespace window {
namespace {

constexpr std::string_view kPage = "kelvara://app/index.html";

// A message of the bridge's script: the nonce, then the JSON text.
std::string sent(std::string_view json) {
  return bridge_message("n0nce", json);
}

// A bridge whose commands are "echo" (answers its arguments), "fails"
// (answers a plain error), "twice" (answers two times), "later" (keeps its
// respond for the test to call), "hold" (keeps every respond in `held`),
// and "drop" (lets go of its respond unanswered).
struct Bench {
  explicit Bench(std::size_t pending_limit = kPendingMessageBytes)
      : bridge(
            "n0nce",
            [this](std::string_view name, common::Json&& args, command::Respond respond) {
              return handle(name, args, respond);
            },
            [this] { ++drags; }, pending_limit) {}

  std::vector<std::string> replies;
  int drags = 0;
  command::Respond kept;
  std::vector<command::Respond> held;
  PageBridge bridge;

  bool handle(std::string_view name, common::Json& args, command::Respond& respond) {
    if (name == "echo") {
      respond(command::Answer::value(args));
    } else if (name == "fails") {
      respond(command::Answer::plain_error("no"));
    } else if (name == "twice") {
      respond(command::Answer::null());
      respond(command::Answer::value(common::Json(2)));
    } else if (name == "later") {
      kept = std::move(respond);
    } else if (name == "hold") {
      held.push_back(std::move(respond));
    } else if (name == "drop") {
    } else {
      return false;
    }
    return true;
  }

  // A string posted by the page, or none for any other value.
  void send(std::string_view page, std::optional<std::string_view> text) {
    if (!text) {
      send(page, nullptr);
      return;
    }
    TextMessage message(*text);
    send(page, &message);
  }
  void send(std::string_view page, PostedMessage* message) {
    bridge.receive(page, message,
                   [this](std::string reply) { replies.push_back(std::move(reply)); });
  }
};

TEST(PageBridge, AnswersEveryCallExactlyOnceWithAValueOrAnError) {
  struct Case {
    std::string message;
    const char* reply;
  };
  const Case cases[] = {
      {sent(R"({"command":"echo","args":{"a":1}})"), R"(o{"a":1})"},
      {sent(R"({"command":"fails","args":{}})"), R"(e"no")"},
      {sent(R"({"command":"twice"})"), "onull"},
      {sent(R"({"command":"nope"})"), R"(e"command nope not found")"},
      {sent(R"({"drag":true})"), "onull"},
      {R"(guess{"command":"echo"})", R"(e"refused: not from the page's bridge")"},
      {R"({"nonce":"n0nce","command":"echo"})", R"(e"refused: not from the page's bridge")"},
      {sent("not json"), R"(e"refused: not a JSON object")"},
      {sent(R"({"command":"echo","args":)" + std::string(200'000, '[')),
       R"(e"refused: the message is nested deeper than 128 levels")"},
      {sent(R"({"command":"echo","args":{"text":")" + std::string(kMaxMessageBytes, 't') +
            R"("}})"),
       R"(e"refused: the message is larger than 8388608 bytes")"},
      // A stranger's message is refused as a stranger's, whatever it holds.
      {R"({"command":"echo","args":)" + std::string(kMaxMessageBytes, '['),
       R"(e"refused: not from the page's bridge")"},
  };
  for (const Case& c : cases) {
    Bench bench;
    bench.send(kPage, c.message);
    EXPECT_EQ(bench.replies, std::vector<std::string>{c.reply}) << c.message.substr(0, 80);
  }
}

TEST(PageBridge, HearsOnlyTextFromThePagesOwnOrigin) {
  const std::string call = sent(R"({"command":"echo","args":{}})");
  const std::string other_origin = R"(e"refused: not from the page's origin")";
  const std::string stranger = R"(e"refused: not from the page's bridge")";
  struct Case {
    std::string page;
    std::optional<std::string_view> message;
    std::string reply;
  };
  const Case cases[] = {
      {"https://kelvara.app/index.html", call, other_origin},
      {"", call, other_origin},
      {"kelvara://other/index.html", call, other_origin},
      // Anything posted that was not bytes (a text, a number, an object).
      {std::string(kPage), std::nullopt, stranger},
      {std::string(kPage), call, R"(o{})"},
  };
  for (const Case& c : cases) {
    Bench bench;
    bench.send(c.page, c.message);
    EXPECT_EQ(bench.replies, std::vector<std::string>{c.reply}) << c.page;
  }
}

TEST(PageBridge, ADragMovesTheWindowAndALateAnswerStillArrivesOnce) {
  Bench bench;
  bench.send(kPage, sent(R"({"drag":true})"));
  EXPECT_EQ(bench.drags, 1);

  bench.send(kPage, sent(R"({"command":"later"})"));
  ASSERT_EQ(bench.replies.size(), 1u) << "answered before the command finished";
  bench.kept(command::Answer::service_error("open_failed", "x"));
  bench.kept(command::Answer::null());
  EXPECT_EQ(bench.replies.back(), R"(e{"code":"open_failed","message":"x"})");
  EXPECT_EQ(bench.replies.size(), 2u);
}

std::string call(std::string_view command, std::size_t padding = 0) {
  return sent(R"({"command":")" + std::string(command) + R"(","args":{"text":")" +
              std::string(padding, 'p') + R"("}})");
}

const std::string kTooBusy =
    R"(e"too_busy: Kelvara is still working on earlier requests; try again in a moment.")";

TEST(PageBridge, EveryWayACallEndsGivesItsBytesBack) {
  // However the call ends, its bytes are counted until then and no longer.
  const std::string messages[] = {
      call("echo", 100),
      call("fails", 100),
      call("twice", 100),
      call("nope", 100),
      call("drop", 100),
      sent(R"({"drag":true})"),
      R"(guess{"command":"echo"})",
      sent("not json"),
      sent(R"({"command":"echo","args":)" + std::string(1000, '[')),
  };
  for (const std::string& message : messages) {
    Bench bench(4096);
    bench.send(kPage, message);
    EXPECT_EQ(bench.replies.size(), message.find("drop") == std::string::npos ? 1u : 0u)
        << message.substr(0, 60);
    EXPECT_EQ(bench.bridge.pending_bytes(), 0u) << message.substr(0, 60);
  }

  Bench bench(4096);
  bench.send(kPage, call("later", 100));
  EXPECT_GE(bench.bridge.pending_bytes(), call("later", 100).size());
  bench.kept(command::Answer::null());
  EXPECT_EQ(bench.bridge.pending_bytes(), 0u);
  bench.kept(command::Answer::null());
  EXPECT_EQ(bench.bridge.pending_bytes(), 0u) << "a second answer gave back twice";
}

TEST(PageBridge, RefusesCallsPastTheBoundAtOnceAndTakesThemAgainOnceAnswered) {
  const std::string message = call("hold", 3'000);
  // Room for three such calls, counted at what each holds once parsed.
  std::size_t one = 0;
  {
    Bench probe;
    probe.send(kPage, message);
    one = probe.bridge.pending_bytes();
    ASSERT_GE(one, message.size());
  }
  Bench bench(3 * one + one / 2);
  for (int i = 0; i < 3; ++i) bench.send(kPage, message);
  ASSERT_EQ(bench.held.size(), 3u);
  EXPECT_TRUE(bench.replies.empty());
  const std::size_t pending = bench.bridge.pending_bytes();

  // The fourth would pass the bound: refused at once, its command never run.
  bench.send(kPage, message);
  EXPECT_EQ(bench.held.size(), 3u);
  EXPECT_EQ(bench.replies, std::vector<std::string>{kTooBusy});
  EXPECT_EQ(bench.bridge.pending_bytes(), pending);
  // A small call that still fits goes on.
  bench.send(kPage, call("echo"));
  EXPECT_EQ(bench.replies.back(), R"(o{"text":""})");

  // Once one is answered, from another thread, there is room again.
  std::thread([&] { bench.held.front()(command::Answer::null()); }).join();
  bench.send(kPage, message);
  EXPECT_EQ(bench.held.size(), 4u);
  bench.held.clear();  // let go unanswered: nothing stays counted
  EXPECT_EQ(bench.bridge.pending_bytes(), 0u);
}

TEST(PageBridge, RefusesStrangersLargeAndOverBudgetCallsWithoutConvertingThem) {
  // Each message is read only as far as its nonce and its length; a refusal
  // that converted it, to copy, count or parse it, shows.
  struct Case {
    const char* name;
    std::string text;
    std::size_t least_bytes;
    std::string reply;
  };
  const std::string stranger = R"(e"refused: not from the page's bridge")";
  const Case cases[] = {
      {"a text posted around the bridge", R"({"nonce":"n0nce","command":"echo"})", 8u << 20,
       stranger},
      {"a wrong nonce", R"(n0ncf{"command":"echo"})", 8u << 20, stranger},
      {"the nonce cut short", "n0nc", 4, stranger},
      {"too large", R"(n0nce{"command":"echo"})", 64u << 20,
       R"(e"refused: the message is larger than 8388608 bytes")"},
      {"past the bound", R"(n0nce{"command":"echo"})", 2u << 20, kTooBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(1u << 20);
    bench.send(kPage, call("hold", 100));
    ASSERT_EQ(bench.held.size(), 1u);
    const std::size_t pending = bench.bridge.pending_bytes();
    testing::WatchedMessage message(c.text, c.least_bytes);
    bench.send(kPage, &message);
    EXPECT_EQ(bench.replies, std::vector<std::string>{c.reply});
    EXPECT_EQ(message.conversions(), 0);
    EXPECT_LE(message.longest_front(), std::string_view("n0nce").size());
    EXPECT_EQ(bench.bridge.pending_bytes(), pending);
    EXPECT_EQ(bench.held.size(), 1u);
  }
  // One that passes is converted once.
  Bench bench;
  testing::WatchedMessage message(call("echo"));
  bench.send(kPage, &message);
  EXPECT_EQ(bench.replies, std::vector<std::string>{R"(o{"text":""})"});
  EXPECT_EQ(message.conversions(), 1);
}

TEST(PageBridge, CountsACallAtItsUtf8Bytes) {
  // 1,000 characters of three bytes each: counted at 3,000 bytes, once read,
  // though the toolkit's length says 1,000.
  std::string wide;
  for (int i = 0; i < 1'000; ++i) wide += "\xe5\xa5\xbd";
  const std::string text = sent(R"({"command":"later","args":{"text":")" + wide + R"("}})");
  Bench bench;
  testing::WatchedMessage message(text, text.size() - 2'000);
  bench.send(kPage, &message);
  EXPECT_TRUE(bench.replies.empty());
  EXPECT_GE(bench.bridge.pending_bytes(), text.size());
  bench.kept(command::Answer::null());
  EXPECT_EQ(bench.bridge.pending_bytes(), 0u);
}

TEST(PageBridge, AlwaysTakesACallWhenNothingIsPending) {
  Bench bench(10);
  bench.send(kPage, call("later", 1'000));
  EXPECT_TRUE(bench.replies.empty());
  bench.send(kPage, call("echo"));
  EXPECT_EQ(bench.replies, std::vector<std::string>{kTooBusy});
}

TEST(PageBridge, CountsAParsedCallAtWhatItHolds) {
  // Tiny values below the floor are parsed, and counted at their parsed size.
  std::string many = R"(n0nce{"command":"later","args":{"text":[)";
  for (int i = 0; i < 2'000; ++i) many += "0,";
  many.back() = ']';
  many += "}}";
  Bench bench;
  bench.send(kPage, many);
  EXPECT_GT(bench.bridge.pending_bytes(), 10 * many.size());
  bench.kept(command::Answer::null());
  EXPECT_EQ(bench.bridge.pending_bytes(), 0u);
}

TEST(PageBridge, NoncesAreFreshSecrets) {
  const std::string first = random_nonce();
  EXPECT_EQ(first.size(), 48u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, random_nonce());
}

}  // namespace
}  // namespace window
