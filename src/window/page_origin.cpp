/*
 * Decides by text comparison alone which addresses belong to the page, maps those to asset paths,
 * and writes the policy into a document. asset_path_of relies on is_page_address for its slices to
 * be in range and its path to start with a slash. with_policy_meta stands apart from both, and no
 * state is kept.
 */
#include "window/page_origin.hpp"

#include <algorithm>
#include <cctype>

namespace window {

bool is_page_address(std::string_view address) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return address.size() >= prefix.size() && address.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> asset_path_of(std::string_view address) {
  if (!is_page_address(address)) return std::nullopt;
  std::string_view path = address.substr(kPageOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  // Every segment must be a plain name: no ".." climbing, no "." or empty ones.
  std::size_t start = 1;
  // A start equal to the size is still checked: "/" gives one empty last segment, which is
  // allowed.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == ".." || segment == "." || (segment.empty() && end != path.size())) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::string(path);
}

std::string with_policy_meta(std::string_view html) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           std::string(kContentSecurityPolicy) + "\">";
  // Lowercased for searching only; the length is unchanged, so offsets found here fit the original
  // text.
  std::string lowered(html);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t head = lowered.find("<head");
  if (head != std::string::npos) {
    const std::size_t close = lowered.find('>', head);
    if (close != std::string::npos) {
      std::string out(html);
      out.insert(close + 1, meta);
      return out;
    }
  }
  return meta + std::string(html);
}

}  // namespace window
