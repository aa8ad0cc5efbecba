/*
 * Turns the feed's reply into a Release and decides whether its version is newer than the running
 * one. read_release stops at the first member that fails, so a caller gets a complete record or an
 * error text, not a half-filled one. parse_version serves both sides: it vets the version when the
 * record is read and supplies the numbers is_newer compares.
 */
#include "updates/feed.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/json.hpp"

namespace updates {

namespace {

// Longer than any real release's; a feed that sends more is not ours.
constexpr std::size_t kMaxNotes = 16 * 1024;
constexpr std::size_t kMaxUrl = 2048;

common::Result<std::string, std::string> required_text(const common::Json& record,
                                                       std::string_view key) {
  auto text = common::text_member(record, key);
  if (!text) {
    return common::err("the update feed's record has no \"" + std::string(key) + "\" text");
  }
  return std::move(*text);
}

}  // namespace

std::optional<std::array<unsigned long, 3>> parse_version(std::string_view text) {
  std::array<unsigned long, 3> parts{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // This test refuses a missing number, as in "1..2", as well as a sign or a space.
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    auto [next, error] = std::from_chars(at, end, parts[i]);
    // With a digit already seen, what fails here is a number too large for unsigned long.
    if (error != std::errc()) return std::nullopt;
    at = next;
    if (i + 1 < parts.size()) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return parts;
}

bool is_newer(std::string_view offered, std::string_view running) {
  const auto mine = parse_version(running);
  const auto theirs = parse_version(offered);
  // The offered version is tested first, so when neither side parses the answer is false and
  // nothing is offered.
  if (!theirs) return false;
  if (!mine) return true;
  // Arrays compare element by element as numbers: 0.10.0 is newer than 0.9.9, which a text
  // comparison would get wrong.
  return *theirs > *mine;
}

common::Result<Release, std::string> read_release(std::string_view body) {
  auto document = common::parse_strict(body);
  if (!document.ok()) return common::err("the update feed's reply is not valid JSON");
  const common::Json& record = document.value();
  if (!record.is_object()) return common::err("the update feed's reply is not a record");

  Release release;
  auto version = required_text(record, "version");
  if (!version.ok()) return common::err(version.error());
  if (!parse_version(*version)) return common::err("the update feed's version is not x.y.z");
  release.version = std::move(*version);

  auto url = required_text(record, "url");
  if (!url.ok()) return common::err(url.error());
  // The prefix test is case-sensitive, and an address over kMaxUrl is refused with the same text.
  if (url->size() > kMaxUrl || url->rfind("https://", 0) != 0) {
    return common::err("The update feed offered a package address that is not HTTPS.");
  }
  release.url = std::move(*url);

  auto signature = required_text(record, "signature");
  if (!signature.ok()) return common::err(signature.error());
  release.signature = std::move(*signature);

  // Notes are optional: a missing key and an explicit null both leave release.notes as it was
  // constructed.
  if (const auto notes = record.find("notes"); notes != record.end() && !notes->is_null()) {
    if (!notes->is_string()) return common::err("the update feed's notes are not text");
    std::string text = notes->get<std::string>();
    if (text.size() > kMaxNotes) return common::err("the update feed's notes are too long");
    release.notes = std::move(text);
  }
  return release;
}

}  // namespace updates
