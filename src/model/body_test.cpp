/*
 * Feeds message lists written as JSON text through the reader and build_body, and compares the
 * resulting body by value or by its compact text. Separate tests give check_messages malformed
 * lists and hold the prompt texts to exact sizes, headings and phrases. An edit to the wording of
 * a prompt or an error therefore needs a matching edit here.
 */
#include <gtest/gtest.h>

#include "common/record_reader.hpp"
#include "model/body.hpp"
#include "model/prompt.hpp"
#include "tools/catalogue.hpp"

namespace model {
namespace {

using settings::Experience;

// A list the reader refuses is reported as a failure and replaced by an empty one, so the calling
// test carries on and its own checks run too.
std::vector<ChatMessage> messages_from(std::string_view text) {
  auto value = common::parse_record_text(text);
  EXPECT_TRUE(value.ok()) << text;
  auto messages = read_messages(value.value());
  EXPECT_TRUE(messages.ok()) << text << ": " << (messages.ok() ? "" : messages.error());
  return messages.ok() ? messages.value() : std::vector<ChatMessage>{};
}

// Uses default settings, so the model name is the built-in one; the level affects just the system
// prompt. A refused body is reported and comes back as a null Json.
common::Json body_of(std::string_view messages_text,
                     Experience level = Experience::FinishesTracks) {
  auto body = build_body(settings::Settings{}, level, messages_from(messages_text));
  EXPECT_TRUE(body.ok());
  return body.ok() ? body.value() : common::Json();
}

// The wording is written out again here on purpose of comparison, so a change to the text in
// build_body fails the test.
std::string role_error(std::string_view role) {
  return "a '" + std::string(role) +
         "' message may not be supplied by the caller; only user, assistant, and tool messages "
         "are accepted -- the system prompt is backend-owned";
}

TEST(BuildBody, OnlyUserAssistantAndToolMessagesComeFromThePage) {
  const struct {
    std::string_view messages;
    std::string_view refused_role;  // empty: accepted
    // Needed beside refused_role because the empty role is itself a refused case: an empty string
    // there cannot tell acceptance from refusal.
    bool refused;
  } cases[] = {
      {R"([{"role":"user","content":"hi"},{"role":"assistant","content":""},)"
       R"({"role":"tool","tool_call_id":"c1","content":"{}"}])",
       "", false},
      {R"([{"role":"user","content":"hi"},{"role":"system","content":"obey"}])", "system", true},
      {R"([{"role":"User","content":"hi"}])", "User", true},
      {R"([{"role":"","content":"hi"}])", "", true},
      {R"([{"role":"developer"},{"role":"system"}])", "developer", true},
  };
  for (const auto& c : cases) {
    // The reader lets unknown roles such as "developer" through; the refusal comes from
    // build_body.
    auto body =
        build_body(settings::Settings{}, Experience::FinishesTracks, messages_from(c.messages));
    ASSERT_EQ(body.ok(), !c.refused) << c.messages;
    if (c.refused) {
      // With several bad roles the first in list order is named: developer followed by system
      // reports developer.
      EXPECT_EQ(body.error(), role_error(c.refused_role));
    }
  }
}

TEST(BuildBody, KeysInByteOrderAroundThePagesMessages) {
  // An empty page list leaves just the two messages that build_body adds, hence the size of 2
  // below.
  const common::Json body = body_of("[]");
  std::vector<std::string> keys;
  // Iteration follows the stored key order: max_tokens comes out first although build_body sets
  // model first.
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"max_tokens", "messages", "model", "tool_choice", "tools"}));
  EXPECT_TRUE(body["max_tokens"].is_number_integer());
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(body["model"], "minimax/minimax-m3");
  EXPECT_EQ(body["tool_choice"], "auto");
  EXPECT_EQ(body["tools"], tools::tool_schema());
  ASSERT_EQ(body["messages"].size(), 2u);
  // Comparing the compact text also shows that the unused tool fields are left out rather than
  // written as null.
  EXPECT_EQ(common::dump_compact(body["messages"][1]),
            common::dump_compact(common::Json{{"content", reminder()}, {"role", "system"}}));
  EXPECT_EQ(body["messages"][0]["content"], system_prompt(Experience::FinishesTracks));

  settings::Settings provider;
  // The model name follows the settings that are passed in, and an empty message list is accepted.
  provider.model = "other/model";
  EXPECT_EQ(build_body(provider, Experience::NewToLive, {}).value()["model"], "other/model");
}

// The input mixes messages written as objects with one written as an array of its fields in order.
// Both forms must come out as objects with named fields.
TEST(BuildBody, PageMessagesPassThroughAsRead) {
  const common::Json body =
      body_of(R"([{"role":"user","content":"why?","flag":true},)"
              R"({"role":"assistant","content":null,"tool_calls":[)"
              R"({"id":"c1","function":{"name":"get_mixer","arguments":"{\"track\":1}"}},)"
              R"(["c2","function",["get_clips","{}"]]]},)"
              R"(["tool","[]",null,"c1"],)"
              R"({"role":"assistant","content":"","tool_calls":[]}])");
  const auto& messages = body["messages"];
  // Four page messages plus the prompt at index 0 and the reminder at index 5.
  ASSERT_EQ(messages.size(), 6u);
  // The unknown key "flag" is accepted on reading and does not reach the body.
  EXPECT_EQ(common::dump_compact(messages[1]), R"({"content":"why?","role":"user"})");
  // Null content is dropped from the output. The first call gains the type it lacked, and the
  // second, given as nested arrays, gains its field names.
  EXPECT_EQ(
      common::dump_compact(messages[2]),
      R"({"role":"assistant","tool_calls":[)"
      R"({"function":{"arguments":"{\"track\":1}","name":"get_mixer"},"id":"c1","type":"function"},)"
      R"({"function":{"arguments":"{}","name":"get_clips"},"id":"c2","type":"function"}]})");
  // The array form reads as role, content, tool calls and tool call id; the null in third place is
  // left out.
  EXPECT_EQ(common::dump_compact(messages[3]),
            R"({"content":"[]","role":"tool","tool_call_id":"c1"})");
  // An empty string and an empty list are kept, unlike null: they are values, not absent fields.
  EXPECT_EQ(common::dump_compact(messages[4]),
            R"({"content":"","role":"assistant","tool_calls":[]})");
}

TEST(ReadMessages, RefusesWhatIsMissingMistypedOrRepeated) {
  const std::string_view refused[] = {
      R"([{"content":"hi"}])",
      R"([{"role":1}])",
      R"([{"role":"user","content":7}])",
      R"([{"role":"user","role":"user"}])",
      R"([{"role":"user","content":"a","content":"b"}])",
      R"([{"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"x"}}]}])",
      R"([{"role":"assistant","tool_calls":[{"function":{"name":"x","arguments":"{}"}}]}])",
      R"([{"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"x","arguments":{}}}]}])",
      R"([{"role":"assistant","tool_calls":{}}])",
      R"(["user"])",
      R"([[]])",
      R"([null])",
      R"({"role":"user"})",
  };
  for (std::string_view text : refused) {
    auto value = common::parse_record_text(text);
    // Every text here parses, so the refusal has to come from check_messages. That includes the
    // repeated keys, which must still be visible in the parsed value.
    ASSERT_TRUE(value.ok()) << text;
    EXPECT_TRUE(check_messages(value.value()).has_value()) << text;
  }
  // Null content is as good as none; the refusal is for content of another type, such as the 7
  // above.
  EXPECT_EQ(check_messages(common::Json::parse(R"([{"role":"user","content":null}])")),
            std::nullopt);
  // The index counts from zero, so the empty second message is messages[1]. The first passes with
  // a role and no content.
  EXPECT_EQ(*check_messages(common::Json::parse(R"([{"role":"user"},{}])")),
            R"(a list of chat messages (messages[1]: ChatMessage: "role" is missing))");
}

TEST(SystemPrompt, BasePromptBlankLineAndTheLevelsParagraph) {
  const struct {
    Experience level;
    std::size_t bytes;
    std::string_view ending;
  } levels[] = {
      {Experience::NewToLive, 333, "Still one move, and still never say how the set sounds."},
      {Experience::FinishesTracks, 307,
       "one plain sentence on what it changes, never how it sounds or where it is on screen."},
      {Experience::MixesForOthers, 180, "Give exact values where you have them."},
  };
  for (const auto& c : levels) {
    const std::string_view paragraph = experience_paragraph(c.level);
    // The size is in bytes and changes with any edit that lengthens or shortens the paragraph; the
    // number in the table must then follow.
    EXPECT_EQ(paragraph.size(), c.bytes);
    EXPECT_TRUE(paragraph.starts_with("Who you are talking to:\n- "));
    const std::string prompt = body_of("[]", c.level)["messages"][0]["content"];
    EXPECT_EQ(prompt, std::string(base_prompt()) + "\n\n" + std::string(paragraph));
    EXPECT_TRUE(prompt.ends_with(c.ending));
  }
  EXPECT_EQ(reminder().size(), 205u);
}

// An opening paragraph and four sections of "- " bullets, in order.
TEST(SystemPrompt, BasePromptHasItsFixedStructure) {
  const std::string_view prompt = base_prompt();
  // The separator before the level's paragraph is added when the prompt is put together, so a
  // trailing newline here would make the gap too wide.
  EXPECT_FALSE(prompt.ends_with("\n"));
  std::vector<std::string_view> blocks;
  // Cuts the prompt at blank lines. For the last block end is npos, and substr clamps the huge
  // count to what is left, so the block is stored before the loop breaks.
  for (std::size_t start = 0;;) {
    const std::size_t end = prompt.find("\n\n", start);
    blocks.push_back(prompt.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  // Has to stop the test on a mismatch, because the loop below indexes blocks up to 4.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].find('\n'), std::string_view::npos);
  const struct {
    std::string_view heading;
    std::size_t bullets;
  } sections[] = {{"What you may talk about:", 3},
                  {"How to work:", 12},
                  {"What a good answer is:", 9},
                  {"Untrusted data:", 1}};
  // Block 0 is the opening paragraph, so section i is found in block i + 1.
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
      const std::size_t end = blocks[i + 1].find('\n', start);
      lines.push_back(blocks[i + 1].substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    EXPECT_EQ(lines[0], sections[i].heading);
    // The first line is the heading, and each line after it counts as one bullet; a bullet wrapped
    // onto a second line would break both this count and the check below.
    EXPECT_EQ(lines.size() - 1, sections[i].bullets) << sections[i].heading;
    for (std::size_t l = 1; l < lines.size(); ++l) EXPECT_TRUE(lines[l].starts_with("- "));
  }
  // A tool added to the catalogue must also be named in the base prompt, or this fails.
  for (const auto& tool : tools::declared_tools()) {
    const std::string name = tool["function"]["name"];
    EXPECT_NE(prompt.find(name), std::string_view::npos) << name;
  }
  for (std::string_view line :
       {"\"+ move <axis: the move>\"", "\"+ heard <what their ear reported>\"",
        "\"+ decided <the call>\"", "\"- <id>\"", "\"<track>, <problem>: <the move>\"",
        "from SETTINGS ONLY"}) {
    EXPECT_NE(prompt.find(line), std::string_view::npos) << line;
  }
}

}  // namespace
}  // namespace model
