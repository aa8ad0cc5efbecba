#include <gtest/gtest.h>

#include "window/bridge.hpp"

namespace window {
namespace {

TEST(BridgeMessage, ReadsCallsAndDragsAndRefusesStrangers) {
  const std::string nonce = "n0nce";
  auto invoke =
      read_bridge_message(R"({"nonce":"n0nce","id":3,"command":"trace","args":{"a":[1]}})", nonce);
  ASSERT_TRUE(std::holds_alternative<InvokeMessage>(invoke));
  EXPECT_EQ(std::get<InvokeMessage>(invoke).command, "trace");
  EXPECT_EQ(std::get<InvokeMessage>(invoke).args, common::Json::parse(R"({"a":[1]})"));

  EXPECT_TRUE(std::holds_alternative<DragMessage>(
      read_bridge_message(R"({"nonce":"n0nce","drag":true})", nonce)));

  for (const char* stranger :
       {R"({"command":"trace","args":{}})", R"({"nonce":"guess","command":"trace"})",
        R"({"nonce":"n0nce"})", R"("trace")", "not json"}) {
    EXPECT_TRUE(std::holds_alternative<RefusedMessage>(read_bridge_message(stranger, nonce)))
        << stranger;
  }
}

// A call whose arguments hold `arrays` arrays inside one another; the
// message object makes one level more.
std::string nested_call(std::size_t arrays, std::string_view inner = "0") {
  return R"({"nonce":"n0nce","command":"trace","args":)" + std::string(arrays, '[') +
         std::string(inner) + std::string(arrays, ']') + "}";
}

TEST(BridgeMessage, RefusesNestingBeyondTheBoundBeforeParsing) {
  struct Case {
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {nested_call(kMaxMessageDepth - 1), false},
      {nested_call(kMaxMessageDepth), true},
      {nested_call(300'000), true},
      // Brackets inside strings, escaped quotes included, are text.
      {nested_call(kMaxMessageDepth - 1, R"("[[{\"[[")"), false},
      {nested_call(kMaxMessageDepth - 2, R"({"a":"]]]]"})"), false},
      {nested_call(kMaxMessageDepth - 1, R"({"a":"]]]]"})"), true},
      // Unbalanced text is measured as it stands: only the depth counts.
      {std::string(300'000, '{'), true},
  };
  for (const Case& c : cases) {
    const BridgeMessage message = read_bridge_message(c.text, "n0nce");
    const auto* refused = std::get_if<RefusedMessage>(&message);
    EXPECT_EQ(refused && refused->reason == too_deep_reason(), c.refused) << c.text.substr(0, 200);
    if (!c.refused) {
      EXPECT_TRUE(std::holds_alternative<InvokeMessage>(message)) << c.text;
    }
  }
  EXPECT_EQ(too_deep_reason(), "the message is nested deeper than 128 levels");
}

// A call whose JSON text is exactly `size` bytes long.
std::string call_of_size(std::size_t size) {
  const std::string head = R"({"nonce":"n0nce","command":"save_thread","args":{"goal":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'g') + tail;
}

TEST(BridgeMessage, RefusesTextBeyondTheSizeBoundBeforeParsing) {
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"exactly the bound", call_of_size(kMaxMessageBytes), false},
      {"one byte over", call_of_size(kMaxMessageBytes + 1), true},
      // Refused on its size alone: nothing looks at what it holds.
      {"over and not JSON", std::string(kMaxMessageBytes + 1, 'x'), true},
      {"over and deep", std::string(kMaxMessageBytes + 1, '['), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BridgeMessage message = read_bridge_message(c.text, "n0nce");
    const auto* refused = std::get_if<RefusedMessage>(&message);
    EXPECT_EQ(refused && refused->reason == too_large_reason(), c.refused);
    if (!c.refused) {
      EXPECT_TRUE(std::holds_alternative<InvokeMessage>(message));
    }
  }
  EXPECT_EQ(too_large_reason(), "the message is larger than 8388608 bytes");
}

TEST(BridgeScript, RefusesLargeMessagesBeforePostingThem) {
  const std::string script = bridge_script("n");
  EXPECT_NE(script.find("var MAX_LENGTH = 8388608;"), std::string::npos);
  EXPECT_NE(script.find(R"(var TOO_LARGE = "refused: the message is larger than 8388608 bytes";)"),
            std::string::npos);
}

TEST(BridgeScript, RefusesDeepValuesBeforeSerialisingThem) {
  const std::string script = bridge_script("n");
  EXPECT_NE(script.find("var MAX_DEPTH = 128;"), std::string::npos);
  EXPECT_NE(
      script.find(R"(var TOO_DEEP = "refused: the message is nested deeper than 128 levels";)"),
      std::string::npos);
}

TEST(BridgeScript, CarriesItsNonceAsAJsonString) {
  const std::string script = bridge_script("ab\"c");
  EXPECT_NE(script.find(R"(var nonce = "ab\"c";)"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze({ invoke: invoke, listen: listen })"), std::string::npos);
}

TEST(EventScript, PassesTheEventAndPayloadAsJson) {
  EXPECT_EQ(event_script("menu://settings", "null"),
            R"(window.__kelvaraEmit && window.__kelvaraEmit("menu://settings", null);)");
  EXPECT_EQ(event_script("x\"); alert(1); (\"", "[1]"),
            R"(window.__kelvaraEmit && window.__kelvaraEmit("x\"); alert(1); (\"", [1]);)");
  EXPECT_EQ(reply_text(true, "[1]"), "o[1]");
  EXPECT_EQ(reply_text(false, "\"no\""), "e\"no\"");
}

}  // namespace
}  // namespace window
