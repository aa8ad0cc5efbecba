#include "window/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace window {
namespace {

constexpr std::string_view kPage = "kelvara://app/index.html";

// A bridge whose commands are "echo" (answers its arguments), "fails"
// (answers a plain error), "twice" (answers two times) and "later" (keeps its
// respond for the test to call).
struct Bench {
  std::vector<std::string> replies;
  int drags = 0;
  command::Respond kept;
  PageBridge bridge{
      "n0nce",
      [this](std::string_view name, const common::Json& args, command::Respond respond) {
        if (name == "echo") {
          respond(command::Answer::value(args));
        } else if (name == "fails") {
          respond(command::Answer::plain_error("no"));
        } else if (name == "twice") {
          respond(command::Answer::null());
          respond(command::Answer::value(common::Json(2)));
        } else if (name == "later") {
          kept = std::move(respond);
        } else {
          return false;
        }
        return true;
      },
      [this] { ++drags; }};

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

TEST(PageBridge, NoncesAreFreshSecrets) {
  const std::string first = random_nonce();
  EXPECT_EQ(first.size(), 48u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, random_nonce());
}

}  // namespace
}  // namespace window
