#pragma once

// A message as the toolkit hands it over, still in the toolkit's own memory:
// the page's bridge reads as little of it as it needs. A message refused on
// its first characters and its length is never converted or copied, so a
// burst of messages that did not come from the bridge costs next to nothing.

#include <cstddef>
#include <string>
#include <string_view>

namespace window {

class PostedMessage {
 public:
  virtual ~PostedMessage() = default;
  // A size its UTF-8 text has at least, known without converting it (its
  // length in UTF-16 units: each unit is one to three bytes of UTF-8).
  virtual std::size_t least_bytes() const = 0;
  // Its first `units` characters (UTF-16 units), as UTF-8.
  virtual std::string front(std::size_t units) const = 0;
  // The whole message as UTF-8, converted once, valid while this lives.
  virtual std::string_view text() = 0;
};

// A message already held as UTF-8 text, which it only refers to.
class TextMessage final : public PostedMessage {
 public:
  explicit TextMessage(std::string_view text) : text_(text) {}
  std::size_t least_bytes() const override { return text_.size(); }
  std::string front(std::size_t units) const override {
    return std::string(text_.substr(0, units));
  }
  std::string_view text() override { return text_; }

 private:
  std::string_view text_;
};

}  // namespace window
