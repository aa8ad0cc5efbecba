/*
 * Reads a folder name out of JSON text, and keeps the one from the built-in text for the life of
 * the process.
 */
#include "connector/manifest.hpp"

#include <cstdlib>

#include "common/diag.hpp"
#include "common/json.hpp"
#include "connector/manifest_text.hpp"

namespace connector {

common::Result<Manifest, std::string> parse_manifest(std::string_view text) {
  auto parsed = common::parse_strict(text);
  if (!parsed.ok()) return common::err(parsed.error());
  const common::Json& value = parsed.value();
  if (!value.is_object()) return common::err("not a JSON object");
  const auto field = value.find("folder");
  // A missing key and a value of another type get the same refusal; an empty text is accepted.
  if (field == value.end() || !field->is_string()) return common::err("no text \"folder\"");
  return Manifest{field->get<std::string>()};
}

std::string folder() {
  // A function-local static is initialised once, even when threads race to it.
  static const Manifest manifest = [] {
    auto parsed = parse_manifest(built_in::kManifestText);
    if (!parsed.ok()) {
      common::diag_line("shared/connector.json must be valid JSON with a folder field");
      // Ends the process at once, without running static destructors or exit handlers.
      std::_Exit(1);
    }
    return std::move(parsed).value();
  }();
  return manifest.folder;
}

}  // namespace connector
