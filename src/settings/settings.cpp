/*
 * Reads the provider settings and the experience level from two small JSON files in the
 * configuration folder, and writes only the level back. Both reads go through one strict reader
 * that turns any failure into "no object", after which each loader falls back to its own default.
 * The level is turned into text and back through a single set of names, shared by the file and the
 * page. Only current_experience touches the shared state and its lock; the other functions work on
 * what they are passed.
 */
#include "settings/settings.hpp"

#include "common/files.hpp"
#include "common/text.hpp"

namespace settings {

namespace {

// Both files hold a few short texts; a larger one is damaged or planted.
constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// An empty text counts as blank. Taking a scalar also removes it from the front of the view, which
// is what ends the loop.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    if (!is_unicode_space(common::take_utf8_scalar(text))) return false;
  }
  return true;
}

// The file's JSON object, or none when it is missing, unreadable, not JSON,
// repeats a key, or is not an object.
std::optional<common::Json> read_object(const std::filesystem::path& path) {
  // The size limit is handed to the read itself, so an oversized file is never parsed.
  common::FileRead file = common::read_file(path, kMaxSettingsFileBytes);
  if (file.outcome != common::FileRead::Outcome::Read) return std::nullopt;
  auto parsed = common::parse_strict(file.bytes);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

common::OrderedJson settings_view(const Settings& settings) {
  common::OrderedJson view = common::OrderedJson::object();
  view["base_url"] = settings.base_url;
  view["model"] = settings.model;
  // Not trimmed: a key of spaces is a stored key.
  view["has_key"] = !settings.api_key.empty();
  return view;
}

std::string_view experience_name(Experience level) {
  switch (level) {
    case Experience::NewToLive:
      return "new_to_live";
    case Experience::FinishesTracks:
      return "finishes_tracks";
    case Experience::MixesForOthers:
      return "mixes_for_others";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it gets the same
  // level that current_experience falls back to.
  return "finishes_tracks";
}

std::optional<Experience> experience_from_name(std::string_view name) {
  // Searches by way of experience_name, so each spelling exists once. A new level must be added to
  // this list too, or its saved name would read back as none.
  for (Experience level :
       {Experience::NewToLive, Experience::FinishesTracks, Experience::MixesForOthers}) {
    if (experience_name(level) == name) return level;
  }
  return std::nullopt;
}

Settings load(const std::filesystem::path& config_folder) {
  Settings settings;
  if (auto object = read_object(config_folder / "settings.json")) {
    auto base_url = common::text_member(*object, "base_url");
    auto model = common::text_member(*object, "model");
    auto api_key = common::text_member(*object, "api_key");
    // Nothing of a file that lacks one of the three is used.
    if (base_url && model && api_key) {
      settings.base_url = std::move(*base_url);
      settings.model = std::move(*model);
      settings.api_key = std::move(*api_key);
    }
  }
  // Runs for the defaults and for a file alike. Only a wholly blank name is replaced: "  " becomes
  // the default model, while " m " keeps its spaces.
  if (is_blank(settings.model)) settings.model = std::string(kDefaultModel);
  return settings;
}

std::optional<Experience> load_experience(const std::filesystem::path& config_folder) {
  auto object = read_object(config_folder / "preferences.json");
  if (!object) return std::nullopt;
  auto name = common::text_member(*object, "experience");
  if (!name) return std::nullopt;
  return experience_from_name(*name);
}

common::Status<std::string> save_experience(const std::filesystem::path& config_folder,
                                            Experience level) {
  // The folder must exist before the write, which puts its file inside it.
  if (auto made = common::make_private_folders(config_folder); !made.ok()) return made;
  common::Json object = {{"experience", experience_name(level)}};
  return common::write_atomically(config_folder / "preferences.json", common::dump_compact(object));
}

Experience current_experience(ModelState& state) {
  // Copies the level out, so the lock is already released when the fallback is chosen.
  auto stored = state.experience.with([](std::optional<Experience>& level) { return level; });
  if (!stored.ok() || !stored.value()) return Experience::FinishesTracks;
  return *stored.value();
}

}  // namespace settings
