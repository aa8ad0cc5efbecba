#pragma once

// A message that tells how much of it was read: how often it was converted
// whole, and the most characters asked for at its front. A refusal that
// converted it, or read past the nonce, shows here.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "window/posted_message.hpp"

namespace window::testing {

class WatchedMessage final : public PostedMessage {
 public:
  // `least_bytes` stands for the toolkit's length: the text's size unless given.
  explicit WatchedMessage(std::string text, std::size_t least_bytes = std::size_t(-1))
      : text_(std::move(text)),
        least_bytes_(least_bytes == std::size_t(-1) ? text_.size() : least_bytes) {}

  std::size_t least_bytes() const override { return least_bytes_; }
  std::string front(std::size_t units) const override {
    longest_front_ = std::max(longest_front_, units);
    return text_.substr(0, units);
  }
  std::string_view text() override {
    ++conversions_;
    return text_;
  }

  int conversions() const { return conversions_; }
  std::size_t longest_front() const { return longest_front_; }

 private:
  std::string text_;
  std::size_t least_bytes_;
  int conversions_ = 0;
  mutable std::size_t longest_front_ = 0;
};

}  // namespace window::testing
