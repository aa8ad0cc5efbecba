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
