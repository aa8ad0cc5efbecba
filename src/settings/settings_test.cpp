/*
 * Checks the settings and preferences files at two levels. SettingsTest calls the load and save
 * functions directly on a temporary folder, with tables of file texts and the values they must
 * give. SettingsCommands builds on it and sends the page's commands through the real handler, then
 * compares the answers with both the shared model state and the files. Its tests also poison the
 * locks and block the folder, to show what the page gets when a value cannot be read or saved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "command/bind.hpp"
#include "command/handler.hpp"
#include "settings/commands.hpp"
#include "settings/settings.hpp"

namespace settings {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string; root_ copies
    // the finished path before the string goes away.
    std::string pattern = (fs::temp_directory_path() / "kelvara-settings-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    folder_ = root_ / "config";
    // The files live one level below root_, which leaves room beside them for the "new" folder and
    // the plain "file" that later tests need.
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(std::string_view name, std::string_view text) {
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the next load reads it.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::string read(std::string_view name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(SettingsTest, SettingsFileIsUsedWholeOrNotAtAll) {
  const Settings defaults;
  EXPECT_EQ(defaults.model, "minimax/minimax-m3");
  // One missing, repeated or wrongly typed member discards the other two as well, while an extra
  // key does no harm. Accepted texts are not trimmed, so the spaces round the address and the key
  // of one space come back unchanged. The last row's model name is an ideographic space and a tab,
  // which must count as blank just as ASCII spaces do.
  const struct {
    const char* text;  // nullptr: no file
    Settings expected;
  } cases[] = {
      {nullptr, defaults},
      {"", defaults},
      {"not json", defaults},
      {R"({"base_url":"https://x","model":"m"})", defaults},
      {R"({"base_url":"https://x","model":"m","api_key":7})", defaults},
      {R"({"base_url":"https://x","model":"m","api_key":"k","model":"n"})", defaults},
      {R"({"base_url":"https://x","model":"m","api_key":"k"} [])", defaults},
      {R"(["https://x","m","k"])", defaults},
      {R"({"base_url":"https://x","model":"m","api_key":"k","extra":1})", {"https://x", "m", "k"}},
      {R"({"base_url":" https://x ","model":"  ","api_key":" "})",
       {" https://x ", "minimax/minimax-m3", " "}},
      {"{\"base_url\":\"u\",\"model\":\"\xe3\x80\x80\\t\",\"api_key\":\"\"}",
       {"u", "minimax/minimax-m3", ""}},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file, so the row without a text really finds none. Removing a file
    // that does not exist is no error.
    fs::remove(folder_ / "settings.json");
    if (c.text) write("settings.json", c.text);
    const Settings loaded = load(folder_);
    const std::string label = c.text ? c.text : "(no file)";
    EXPECT_EQ(loaded.base_url, c.expected.base_url) << label;
    EXPECT_EQ(loaded.model, c.expected.model) << label;
    EXPECT_EQ(loaded.api_key, c.expected.api_key) << label;
  }
}

TEST_F(SettingsTest, ThePageSeesWhetherAKeyIsStoredButNeverTheKey) {
  // A key of one space is reported as stored, because only an empty key counts as none. Comparing
  // the whole text also proves that no further member reveals the key.
  EXPECT_EQ(common::dump_compact(settings_view({"https://x", "m", " "})),
            R"({"base_url":"https://x","model":"m","has_key":true})");
  EXPECT_EQ(common::dump_compact(settings_view({"https://x", "m", ""})),
            R"({"base_url":"https://x","model":"m","has_key":false})");
}

TEST_F(SettingsTest, PreferencesNameOneOfTheThreeLevelsExactly) {
  // Names must match in case, and a repeated key spoils the file even when both values agree.
  // Every failure gives none, not a default level, so "never chosen" stays distinct from a choice.
  const struct {
    const char* text;
    std::optional<Experience> level;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
      {R"({"experience":"new_to_live"})", Experience::NewToLive},
      {R"({"other":1,"experience":"mixes_for_others"})", Experience::MixesForOthers},
      {R"({"experience":"New_To_Live"})", std::nullopt},
      {R"({"experience":null})", std::nullopt},
      {R"({"experience":"expert"})", std::nullopt},
      {R"({"experience":"new_to_live","experience":"new_to_live"})", std::nullopt},
      {R"({"experience":"new_to_live"}x)", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(folder_ / "preferences.json");
    if (c.text) write("preferences.json", c.text);
    EXPECT_EQ(load_experience(folder_), c.level) << (c.text ? c.text : "(no file)");
  }
}

TEST_F(SettingsTest, SavingTheLevelCreatesTheFolderAndReplacesTheFile) {
  // Neither "new" nor "config" below it exists yet, so the save has to create both.
  const fs::path fresh = root_ / "new" / "config";
  ASSERT_TRUE(save_experience(fresh, Experience::NewToLive).ok());
  std::ifstream in(fresh / "preferences.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"experience":"new_to_live"})");
  // An atomic replacement goes through a temporary file, which must not be left behind after
  // success.
  EXPECT_FALSE(fs::exists(fresh / "preferences.tmp"));
  struct stat info {};
  ::stat(fresh.c_str(), &info);
  // st_mode also holds the file type; the mask leaves the permission bits, which must grant access
  // to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(load_experience(fresh), Experience::NewToLive);
}

// What the settings rows take from start-up's services.
struct SettingsServices {
  ModelHandle model;
};

// The four commands through the bridge, over one model state.
class SettingsCommands : public SettingsTest {
 protected:
  // The base set-up has to run first, because the model state takes its copy of folder_ here. The
  // state starts without a level, as after a first start.
  void SetUp() override {
    SettingsTest::SetUp();
    model_ = std::make_shared<ModelState>(folder_, Settings{"https://x", "m", "k"}, std::nullopt);
    services_.model = model_;
  }

  // Turns the handler's callback into a plain return value by waiting on a future, so the
  // asynchronous save_settings is tested like the others. A command that never answered would
  // block here.
  command::Answer call(std::string_view name, common::Json arguments = common::Json::object()) {
    std::promise<command::Answer> answered;
    auto answer = answered.get_future();
    EXPECT_TRUE(handler_.handle(name, arguments,
                                [&](command::Answer a) { answered.set_value(std::move(a)); }));
    return answer.get();
  }

  // The members name the service fields passed to the body after its arguments. save_settings_body
  // takes arguments only, so it is bound without any.
  template <auto body, auto... members>
  static command::Body<SettingsServices> bind() {
    return command::bind<SettingsServices, body, members...>();
  }
  // Members are built in the order they are declared, so the table, the runtime and the services
  // must all stand before handler_, which is constructed from them.
  const std::vector<command::Command<SettingsServices>> table_ = {
      {"get_settings", {}, bind<get_settings_body, &SettingsServices::model>()},
      {"save_settings",
       {{"baseUrl", command::ArgType::Text},
        {"modelName", command::ArgType::Text},
        {"apiKey", command::ArgType::Text}},
       bind<save_settings_body>()},
      {"get_experience", {}, bind<get_experience_body, &SettingsServices::model>()},
      {"set_experience",
       {{"experience", command::ArgType::Experience}},
       bind<set_experience_body, &SettingsServices::model>()},
  };
  common::Runtime runtime_{1, 1};
  // Still empty when handler_ is built; SetUp fills in the model afterwards, and one test swaps
  // it, so the handler has to see later changes to this object.
  SettingsServices services_;
  command::Handler<SettingsServices> handler_{runtime_, services_, table_};
  ModelHandle model_;
};

TEST_F(SettingsCommands, SettingsAreShownAndNeverSaved) {
  const std::string shown = R"({"base_url":"https://x","model":"m","has_key":true})";
  EXPECT_EQ(call("get_settings").json(), shown);
  const auto refused =
      call("save_settings", {{"baseUrl", "https://y"}, {"modelName", "n"}, {"apiKey", "k2"}});
  EXPECT_EQ(refused.kind(), command::Answer::Kind::PlainError);
  EXPECT_EQ(refused.json(), R"("Provider settings require a direct-provider development build.")");
  // The same view as before, together with the absent file below, shows that the refused save
  // reached neither memory nor disk.
  EXPECT_EQ(call("get_settings").json(), shown);
  EXPECT_FALSE(fs::exists(folder_ / "settings.json"));

  model_->settings.mark_poisoned();
  // The stored key "k" can no longer be read, so the answer is the defaults' view with has_key
  // false, not an error.
  EXPECT_EQ(call("get_settings").json(), common::dump_compact(settings_view(Settings{})));
}

TEST_F(SettingsCommands, TheLevelIsSavedBeforeItIsKept) {
  EXPECT_EQ(call("get_experience").json(), "null");
  // With no level stored the two readers differ on purpose: the page gets null and can tell that
  // nothing was chosen, while a completion round gets a usable level.
  EXPECT_EQ(current_experience(*model_), Experience::FinishesTracks);
  EXPECT_EQ(call("set_experience", {{"experience", "mixes_for_others"}}).json(), "null");
  EXPECT_EQ(call("get_experience").json(), R"("mixes_for_others")");
  EXPECT_EQ(current_experience(*model_), Experience::MixesForOthers);
  EXPECT_EQ(read("preferences.json"), R"({"experience":"mixes_for_others"})");

  // A file where the folder should be: the save fails and nothing changes.
  auto blocked = std::make_shared<ModelState>(root_ / "file", Settings{}, Experience::NewToLive);
  // The model's configuration path now names a regular file, so the folder cannot be made and the
  // save stops before any write.
  std::ofstream(root_ / "file") << "x";
  services_.model = blocked;
  const auto failed = call("set_experience", {{"experience", "mixes_for_others"}});
  EXPECT_EQ(failed.kind(), command::Answer::Kind::PlainError);
  // Searching backwards from position 0 makes this a prefix test; the rest of the message is the
  // save's own error text. The leading quote is there because json() gives the message as a JSON
  // string.
  EXPECT_EQ(failed.json().rfind("\"could not save your choice: ", 0), 0u) << failed.json();
  EXPECT_EQ(call("get_experience").json(), R"("new_to_live")");

  const auto bad = call("set_experience", {{"experience", "Expert"}});
  EXPECT_EQ(bad.kind(), command::Answer::Kind::PlainError);
  // Still the level the blocked state was built with, so neither the failed save nor the unknown
  // name got into memory.
  EXPECT_EQ(call("get_experience").json(), R"("new_to_live")");

  // A level is stored, but behind a poisoned lock it must look like none: null for the page and
  // the fallback for a completion round.
  blocked->experience.mark_poisoned();
  EXPECT_EQ(call("get_experience").json(), "null");
  EXPECT_EQ(current_experience(*blocked), Experience::FinishesTracks);
}

}  // namespace
}  // namespace settings
