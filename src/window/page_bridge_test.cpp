#include "window/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace window {
namespace {

constexpr std::string_view kPage = "kelvara://app/index.html";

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

  void send(std::string_view page, std::optional<std::string> text) {
    bridge.receive(page, std::move(text),
                   [this](std::string reply) { replies.push_back(std::move(reply)); });
  }
};

TEST(PageBridge, AnswersEveryCallExactlyOnceWithAValueOrAnError) {
  struct Case {
    std::string message;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"nonce":"n0nce","command":"echo","args":{"a":1}})", R"(o{"a":1})"},
      {R"({"nonce":"n0nce","command":"fails","args":{}})", R"(e"no")"},
      {R"({"nonce":"n0nce","command":"twice"})", "onull"},
      {R"({"nonce":"n0nce","command":"nope"})", R"(e"command nope not found")"},
      {R"({"nonce":"n0nce","drag":true})", "onull"},
      {R"({"nonce":"guess","command":"echo"})", R"(e"refused: not from the page's bridge")"},
      {R"({"command":"echo"})", R"(e"refused: not from the page's bridge")"},
      {"not json", R"(e"refused: not a JSON object")"},
      {R"({"nonce":"n0nce","command":"echo","args":)" + std::string(200'000, '['),
       R"(e"refused: the message is nested deeper than 128 levels")"},
      {R"({"nonce":"n0nce","command":"echo","args":{"text":")" +
           std::string(kMaxMessageBytes, 't') + R"("}})",
       R"(e"refused: the message is larger than 8388608 bytes")"},
  };
  for (const Case& c : cases) {
    Bench bench;
    bench.send(kPage, c.message);
    EXPECT_EQ(bench.replies, std::vector<std::string>{c.reply}) << c.message.substr(0, 80);
  }
}

TEST(PageBridge, HearsOnlyTextFromThePagesOwnOrigin) {
  const std::string call = R"({"nonce":"n0nce","command":"echo","args":{}})";
  for (const auto& [page, text] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"https://kelvara.app/index.html", call},
           {"", call},
           {"kelvara://other/index.html", call},
           {std::string(kPage), std::nullopt}}) {
    Bench bench;
    bench.send(page, text);
    EXPECT_EQ(bench.replies, std::vector<std::string>{R"(e"refused: not from the page's origin")"})
        << page;
  }
}

TEST(PageBridge, ADragMovesTheWindowAndALateAnswerStillArrivesOnce) {
  Bench bench;
  bench.send(kPage, R"({"nonce":"n0nce","drag":true})");
  EXPECT_EQ(bench.drags, 1);

  bench.send(kPage, R"({"nonce":"n0nce","command":"later"})");
  ASSERT_EQ(bench.replies.size(), 1u) << "answered before the command finished";
  bench.kept(command::Answer::service_error("open_failed", "x"));
  bench.kept(command::Answer::null());
  EXPECT_EQ(bench.replies.back(), R"(e{"code":"open_failed","message":"x"})");
  EXPECT_EQ(bench.replies.size(), 2u);
}

std::string call(std::string_view command, std::size_t padding = 0) {
  return R"({"nonce":"n0nce","command":")" + std::string(command) + R"(","args":{"text":")" +
         std::string(padding, 'p') + R"("}})";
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
      R"({"nonce":"n0nce","drag":true})",
      R"({"nonce":"guess","command":"echo"})",
      "not json",
      R"({"nonce":"n0nce","command":"echo","args":)" + std::string(1000, '['),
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

TEST(PageBridge, AlwaysTakesACallWhenNothingIsPending) {
  Bench bench(10);
  bench.send(kPage, call("later", 1'000));
  EXPECT_TRUE(bench.replies.empty());
  bench.send(kPage, call("echo"));
  EXPECT_EQ(bench.replies, std::vector<std::string>{kTooBusy});
}

TEST(PageBridge, CountsAParsedCallAtWhatItHolds) {
  // Tiny values below the floor are parsed, and counted at their parsed size.
  std::string many = R"({"nonce":"n0nce","command":"later","args":{"text":[)";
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
