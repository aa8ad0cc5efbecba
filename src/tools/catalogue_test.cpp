/*
 * Pins the tool declarations from three sides: their compact text against a golden file, their
 * names and order, and the widened schema against the declarations it is derived from. The tests
 * share no state, since each one calls declared_tools() or tool_schema() for itself. The schema
 * test ends by picking tools by index, such as schema[7], so it depends on the order that the
 * names test fixes.
 */
#include "tools/catalogue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace tools {
namespace {

using common::Json;

// Binary mode keeps the bytes free of newline translation, which a byte comparison needs. A file
// that can't be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The golden file holds the ten declarations written compactly, every
// description exactly as the model must read it.
TEST(Catalogue, MatchesTheGoldenTextByteForByte) {
  const std::string golden = read_file(KELVARA_SOURCE_DIR "/src/tools/testdata/catalogue.json");
  ASSERT_FALSE(golden.empty());
  // Compares the written text, not parsed Json, so a change in key order or spacing fails as
  // surely as a change in wording.
  EXPECT_EQ(common::dump_compact(declared_tools()), golden);
}

TEST(Catalogue, DeclaresTenToolsInOrderAndAfreshEachCall) {
  const Json tools = declared_tools();
  const std::vector<std::string> names = {
      "get_track_detail",      "get_clip_notes",    "get_clips", "get_arrangement",
      "get_arrangement_notes", "get_device_chains", "get_mixer", "get_device_params",
      "get_rack_contents",     "get_sample"};
  // Fatal on a mismatch, because the loop below indexes tools by positions in names.
  ASSERT_EQ(tools.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tools[i]["function"]["name"], names[i]);
  }
  EXPECT_EQ(declared_tools(), tools);
}

TEST(Catalogue, WrittenFormSortsKeysAtEveryLevel) {
  const std::string first = common::dump_compact(declared_tools()[0]);
  // rfind limited to position 0 can match only at the start, so a result of 0 means the text has
  // this prefix.
  EXPECT_EQ(first.rfind("{\"function\":{\"description\":", 0), 0u);
  EXPECT_NE(first.find("\"parameters\":{\"properties\":{\"track\":{\"description\":\"Zero-based "
                       "track index.\",\"type\":\"integer\"}},\"required\":[\"track\"],\"type\":"
                       "\"object\"}"),
            std::string::npos);
  // These tools need no argument, yet "required" must still be there as an empty array; an absent
  // key or null would not compare equal.
  for (const char* empty : {"get_clips", "get_arrangement", "get_device_chains", "get_mixer"}) {
    for (const auto& tool : declared_tools()) {
      if (tool["function"]["name"] != empty) continue;
      EXPECT_EQ(tool["function"]["parameters"]["required"], Json::array()) << empty;
    }
  }
  const std::string all = common::dump_compact(declared_tools());
  for (const char* piece : {"17–32", "2–3", "«Dorian #4»", "+/-", "Live's"}) {
    EXPECT_NE(all.find(piece), std::string::npos) << piece;
  }
}

TEST(ToolSchema, WidensExactlyTheOptionalProperties) {
  const Json schema = tool_schema();
  const Json declared = declared_tools();
  std::set<std::pair<std::string, std::string>> widened;
  for (std::size_t i = 0; i < schema.size(); ++i) {
    const std::string name = schema[i]["function"]["name"];
    const Json& after = schema[i]["function"]["parameters"]["properties"];
    const Json& before = declared[i]["function"]["parameters"]["properties"];
    EXPECT_EQ(schema[i]["function"]["description"], declared[i]["function"]["description"]);
    EXPECT_EQ(schema[i]["function"]["parameters"]["required"],
              declared[i]["function"]["parameters"]["required"]);
    for (const auto& [property, value] : after.items()) {
      // Putting the declared type back into a copy and comparing the whole property shows that
      // widening changed nothing else. For example, {"type": ["integer", "null"], "minimum": 0}
      // must return to "integer" with its minimum intact.
      Json unwidened = value;
      if (value["type"].is_array()) {
        widened.insert({name, property});
        EXPECT_EQ(value["type"], Json::array({before[property]["type"], "null"}));
        unwidened["type"] = before[property]["type"];
      }
      EXPECT_EQ(unwidened, before[property]) << name << " " << property;
    }
  }
  // Set equality works both ways: a property widened but not listed fails, and so does one listed
  // but not widened. A new optional argument in the catalogue therefore needs an entry here.
  const std::set<std::pair<std::string, std::string>> expected = {
      {"get_clip_notes", "note_offset"},
      {"get_arrangement_notes", "note_offset"},
      {"get_clips", "track"},
      {"get_clips", "start_slot"},
      {"get_arrangement", "track"},
      {"get_arrangement", "clip_offset"},
      {"get_device_chains", "track"},
      {"get_device_chains", "device_offset"},
      {"get_mixer", "track"},
      {"get_device_params", "offset"},
      {"get_rack_contents", "offset"},
      {"get_rack_contents", "device_offset"},
      {"get_sample", "slot"},
      {"get_sample", "index"},
      {"get_arrangement", "start_beats"},
      {"get_arrangement", "end_beats"},
      {"get_arrangement_notes", "start_beats"},
      {"get_arrangement_notes", "end_beats"},
      {"get_sample", "path"},
      {"get_sample", "profile"}};
  EXPECT_EQ(widened, expected);

  EXPECT_EQ(schema[0]["function"]["parameters"]["properties"]["track"]["type"], "integer");
  const Json& clips_track = schema[2]["function"]["parameters"]["properties"]["track"];
  EXPECT_EQ(clips_track["type"], Json::array({"integer", "null"}));
  EXPECT_EQ(clips_track["minimum"], 0);
  const Json& end_beats = schema[3]["function"]["parameters"]["properties"]["end_beats"];
  EXPECT_EQ(end_beats["type"], Json::array({"number", "null"}));
  EXPECT_EQ(end_beats["exclusiveMinimum"], 0);
  // The same property name is treated per tool: "path" keeps its plain type in get_device_params
  // and is widened in get_sample.
  EXPECT_EQ(schema[7]["function"]["parameters"]["properties"]["path"]["type"], "array");
  const Json& sample_path = schema[9]["function"]["parameters"]["properties"]["path"];
  EXPECT_EQ(sample_path["type"], Json::array({"array", "null"}));
  EXPECT_EQ(sample_path["items"], (Json{{"type", "integer"}}));
}

}  // namespace
}  // namespace tools
