/*
 * Checks the native reader of bridge messages at each of its refusals, and the text of the scripts
 * sent to the page. Most message tests run a table of cases and compare the exact reason, because
 * the reason shows which check stopped the message and so pins the order of the checks. Small
 * builders make calls of a chosen depth, size or density, so that cases can sit exactly on a limit
 * and just past it. The script is only searched for its text here, not run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "window/bridge.hpp"

namespace window {
namespace {

// Covers the three outcomes of the reader: a call, a drag and a refusal.
TEST(BridgeMessage, ReadsCallsAndDragsAndRefusesStrangers) {
  const std::string nonce = "n0nce";
  auto invoke = read_bridge_message(
      bridge_message(nonce, R"({"id":3,"command":"trace","args":{"a":[1]}})"), nonce);
  // Stops the test on the wrong kind, since std::get would throw on it.
  ASSERT_TRUE(std::holds_alternative<InvokeMessage>(invoke));
  EXPECT_EQ(std::get<InvokeMessage>(invoke).command, "trace");
  EXPECT_EQ(std::get<InvokeMessage>(invoke).args, common::Json::parse(R"({"a":[1]})"));

  EXPECT_TRUE(std::holds_alternative<DragMessage>(
      read_bridge_message(bridge_message(nonce, R"({"drag":true})"), nonce)));

  struct Case {
    std::string message;
    std::string reason;
  };
  const std::string stranger = "not from the page's bridge";
  // The same reason can come from different steps: the bare nonce leaves empty text that does not
  // parse, while "trace" in quotes parses but is not an object. An empty object gets further and
  // fails for want of a command.
  const Case cases[] = {
      {R"({"command":"trace","args":{}})", stranger},
      {R"(guess{"command":"trace"})", stranger},
      {R"(N0NCE{"command":"trace"})", stranger},
      {"n0nc", stranger},
      {"", stranger},
      // The nonce counts only in front, not inside the JSON.
      {R"({"nonce":"n0nce","command":"trace"})", stranger},
      {R"( n0nce{"command":"trace"})", stranger},
      {"n0nce", "not a JSON object"},
      {R"(n0nce{})", "no command"},
      {R"(n0nce"trace")", "not a JSON object"},
      {"n0nce not json", "not a JSON object"},
  };
  for (const Case& c : cases) {
    const BridgeMessage message = read_bridge_message(c.message, nonce);
    const auto* refused = std::get_if<RefusedMessage>(&message);
    // An assertion rather than an expectation, because the next line reads through the pointer.
    ASSERT_NE(refused, nullptr) << c.message;
    EXPECT_EQ(refused->reason, c.reason) << c.message;
  }
}

// The front and the size are given separately and need not match, so large sizes are tested
// without building large texts.
TEST(BridgeMessage, RefusesAtTheDoorOnItsFrontAndItsLeastSize) {
  struct Case {
    const char* name;
    std::string_view front;
    std::size_t least_bytes;
    std::optional<std::string> refusal;
  };
  const std::string stranger = "not from the page's bridge";
  // The pair with 64 MiB fixes the order of the two checks: the wrong nonce gets the stranger's
  // reason and the right one the size reason. The sizes at the bound and one byte over show that
  // the limit is inclusive.
  const Case cases[] = {
      {"a text posted around the bridge", R"({"non)", 8u << 20, stranger},
      {"a wrong nonce of the right length", "n0ncf", 8u << 20, stranger},
      {"the nonce cut short", "n0nc", 4, stranger},
      {"the nonce in another case", "N0NCE", 5, stranger},
      {"nothing", "", 0, stranger},
      // A stranger's message is refused as a stranger's, whatever its size.
      {"a stranger, too large", "n0ncf", 64u << 20, stranger},
      {"the nonce, too large", "n0nce", 64u << 20, too_large_reason()},
      {"the nonce, one byte over", "n0nce", kMaxMessageBytes + 1, too_large_reason()},
      {"the nonce, at the bound", "n0nce", kMaxMessageBytes, std::nullopt},
      {"the nonce alone", "n0nce", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = refuse_at_the_door(c.front, c.least_bytes, "n0nce");
    // Turns the refusal into its reason alone, so that one comparison covers both outcomes; an
    // empty optional means the message may be read.
    EXPECT_EQ(refused ? std::optional(refused->reason) : std::nullopt, c.refusal);
  }
  // Without a nonce nothing comes from the bridge.
  EXPECT_TRUE(refuse_at_the_door("", 10, ""));
}

// A call whose arguments hold `arrays` arrays inside one another; the
// message object makes one level more.
std::string nested_call(std::size_t arrays, std::string_view inner = "0") {
  // With two arrays the arguments are [[0]], which makes three levels with the message object. An
  // inner value that is itself an object adds one more.
  return bridge_message("n0nce", R"({"command":"trace","args":)" + std::string(arrays, '[') +
                                     std::string(inner) + std::string(arrays, ']') + "}");
}

TEST(BridgeMessage, RefusesNestingBeyondTheBoundBeforeParsing) {
  struct Case {
    std::string text;
    bool refused;
  };
  // With the message object, 127 arrays make 128 levels and pass, and 128 arrays make 129 and do
  // not. The inner object counts as well: 126 arrays, it and the message make 128, and one more
  // array tips it over. The text of 300,000 open braces is not valid JSON, yet its reason is the
  // depth, which shows that the parse was not reached.
  const Case cases[] = {
      {nested_call(kMaxMessageDepth - 1), false},
      {nested_call(kMaxMessageDepth), true},
      {nested_call(300'000), true},
      // Brackets inside strings, escaped quotes included, are text.
      {nested_call(kMaxMessageDepth - 1, R"("[[{\"[[")"), false},
      {nested_call(kMaxMessageDepth - 2, R"({"a":"]]]]"})"), false},
      {nested_call(kMaxMessageDepth - 1, R"({"a":"]]]]"})"), true},
      // Unbalanced text is measured as it stands: only the depth counts.
      {bridge_message("n0nce", std::string(300'000, '{')), true},
  };
  for (const Case& c : cases) {
    const BridgeMessage message = read_bridge_message(c.text, "n0nce");
    const auto* refused = std::get_if<RefusedMessage>(&message);
    // Compares the reason and not just the kind, so a refusal on other grounds does not pass for
    // one on depth. The cases meant to pass must then also come out as calls.
    EXPECT_EQ(refused && refused->reason == too_deep_reason(), c.refused) << c.text.substr(0, 200);
    if (!c.refused) {
      EXPECT_TRUE(std::holds_alternative<InvokeMessage>(message)) << c.text;
    }
  }
  EXPECT_EQ(too_deep_reason(), "the message is nested deeper than 128 levels");
}

// A call whose message, the nonce and the JSON text, is exactly `size` bytes long.
std::string call_of_size(std::size_t size) {
  // The head is 46 bytes and the tail 3, so the goal is filled with size - 49 letters. A size
  // below 49 would wrap the unsigned subtraction and ask for an enormous string.
  const std::string head = R"(n0nce{"command":"save_thread","args":{"goal":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'g') + tail;
}

TEST(BridgeMessage, RefusesTextBeyondTheSizeBoundBeforeParsing) {
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  // The last two texts exceed the bound by the five bytes of the nonce. Each would also fail a
  // later check, as malformed or too deep, so getting the size reason shows that the size is
  // looked at first.
  const Case cases[] = {
      {"exactly the bound", call_of_size(kMaxMessageBytes), false},
      {"one byte over", call_of_size(kMaxMessageBytes + 1), true},
      // Refused on its size alone: nothing looks at what it holds.
      {"over and not JSON", bridge_message("n0nce", std::string(kMaxMessageBytes, 'x')), true},
      {"over and deep", bridge_message("n0nce", std::string(kMaxMessageBytes, '[')), true},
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

// A call to "save" whose arguments are `element` repeated to make the whole
// message `bytes` long, give or take one element.
std::string message_of(const std::string& element, std::size_t bytes) {
  // The nonce here is the single character n, which is why the callers take one byte off to get
  // the length of the JSON text.
  std::string text = R"(n{"command":"save","args":{"exchanges":[)";
  // The length of the closing "]}}", kept free so that the finished text does not exceed the size
  // asked for.
  const std::size_t tail = 3;
  while (text.size() + element.size() + tail <= bytes) text += element;
  // Each element brings its own comma, and JSON allows none after the last. If no element fitted,
  // the text ends in the opening bracket and nothing is removed.
  if (text.back() == ',') text.pop_back();
  text += "]}}";
  return text;
}

TEST(BridgeMessage, ParsesTextHeavyMessagesAndRefusesTinyValuesWhileParsing) {
  struct Case {
    std::string element;
    bool taken;
  };
  const Case cases[] = {
      // A thread's exchanges: mostly text, taken at the largest size.
      {R"({"question":")" + std::string(2'000, 'q') + R"(","answer":")" + std::string(8'000, 'a') +
           R"(","at":1734000000},)",
       true},
      // Short records as arrays of their values: about 5 times their text.
      {R"(["0f8fad5b-d9cb-469f-a165-70867728950e","a short answer here",1734000000,true],)", true},
      // The same bytes as tiny values take 16 to 32 times their text.
      {"0,", false},
      {R"({"a":0},)", false},
      {"[],", false},
      {R"("",)", false},
  };
  for (const Case& c : cases) {
    // Both sizes, 512 KiB and 2 MiB, are above the 128 KiB where the floor stops mattering, so the
    // multiple decides: about 4 MiB and 16 MiB of parsed values.
    for (const std::size_t bytes : {kParsedFloorBytes / 2, 2 * kParsedFloorBytes}) {
      const std::string text = message_of(c.element, bytes);
      const BridgeMessage message = read_bridge_message(text, "n");
      if (c.taken) {
        ASSERT_TRUE(std::holds_alternative<InvokeMessage>(message)) << c.element << " " << bytes;
        const auto& invoke = std::get<InvokeMessage>(message);
        EXPECT_LE(invoke.parsed_bytes, parsed_limit(text.size() - 1));
      } else {
        ASSERT_TRUE(std::holds_alternative<RefusedMessage>(message)) << c.element << " " << bytes;
        EXPECT_EQ(std::get<RefusedMessage>(message).reason, too_dense_reason());
        // A refused parse is charged its full bound, not what it had really built.
        EXPECT_EQ(std::get<RefusedMessage>(message).parsed_bytes, parsed_limit(text.size() - 1));
      }
    }
  }
  // Any message below the floor is taken, whatever it holds.
  const std::string small = message_of("[],", kParsedFloorBytes / 40);
  EXPECT_TRUE(std::holds_alternative<InvokeMessage>(read_bridge_message(small, "n")));
  // Eight times 10 is only 80, so the floor applies; at the largest message the multiple gives 64
  // MiB.
  EXPECT_EQ(parsed_limit(10), kParsedFloorBytes);
  EXPECT_EQ(parsed_limit(kMaxMessageBytes), kParsedMultiple * kMaxMessageBytes);
}

TEST(BridgeScript, RefusesCallsPastThePendingBoundBeforePostingThem) {
  const std::string script = bridge_script("n");
  EXPECT_NE(script.find("var MAX_PENDING = " + std::to_string(kPendingMessageBytes) + ";"),
            std::string::npos);
  // Matches only the start of the text, so the wording after the code can change without breaking
  // the test.
  EXPECT_NE(script.find("var TOO_BUSY = \"too_busy: "), std::string::npos);
}

TEST(BridgeScript, RefusesLargeMessagesBeforePostingThem) {
  const std::string script = bridge_script("n");
  // The value is 8 times 1,048,576, written out so that a change of the constant has to be made
  // here too.
  EXPECT_NE(script.find("var MAX_BYTES = 8388608;"), std::string::npos);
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

// A quote in the nonce must arrive escaped, or it would end the string early and break the whole
// script.
TEST(BridgeScript, CarriesItsNonceAsAJsonString) {
  const std::string script = bridge_script("ab\"c");
  EXPECT_NE(script.find(R"(var nonce = "ab\"c";)"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze({ invoke: invoke, listen: listen })"), std::string::npos);
}

TEST(EventScript, PassesTheEventAndPayloadAsJson) {
  EXPECT_EQ(event_script("menu://settings", "null"),
            R"(window.__kelvaraEmit && window.__kelvaraEmit("menu://settings", null);)");
  // The name tries to close the call and start another statement; its quotes come out escaped, so
  // the line remains one call with one string and one payload.
  EXPECT_EQ(event_script("x\"); alert(1); (\"", "[1]"),
            R"(window.__kelvaraEmit && window.__kelvaraEmit("x\"); alert(1); (\"", [1]);)");
  EXPECT_EQ(reply_text(true, "[1]"), "o[1]");
  EXPECT_EQ(reply_text(false, "\"no\""), "e\"no\"");
}

}  // namespace
}  // namespace window
