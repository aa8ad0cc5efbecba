// Decoding one OSC 1.0 message straight from the receive buffer: every
// value is read byte by byte in network order, so nothing depends on the
// buffer's alignment and nothing is copied before the values are built.
// liblo still encodes; its decoder copies the packet and knows no colour
// type, so it is not used here.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "osc/socket.hpp"

namespace osc::socket {
namespace {

// Arrays nest; deeper than this is refused rather than walked.
constexpr std::size_t kMaxArrayDepth = 8;

std::string invalid(std::string_view why) {
  return "invalid OSC packet: " + std::string(why);
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool at_end() const { return offset_ == size_; }

  std::optional<std::uint32_t> u32() {
    if (size_ - offset_ < 4) return std::nullopt;
    const std::uint8_t* p = data_ + offset_;
    offset_ += 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
  }

  std::optional<std::uint64_t> u64() {
    auto high = u32();
    if (!high) return std::nullopt;
    auto low = u32();
    if (!low) return std::nullopt;
    return std::uint64_t{*high} << 32 | *low;
  }

  // A NUL-terminated text padded with NULs to a multiple of four bytes.
  common::Result<std::string_view, std::string> padded_text() {
    const char* start = reinterpret_cast<const char*>(data_ + offset_);
    const std::size_t length = strnlen(start, size_ - offset_);
    if (length == size_ - offset_) return common::err(invalid("unterminated string"));
    const std::size_t padded = (length + 4) & ~std::size_t{3};
    if (padded > size_ - offset_) return common::err(invalid("bad padding"));
    for (std::size_t i = length; i < padded; ++i)
      if (start[i] != '\0') return common::err(invalid("bad padding"));
    offset_ += padded;
    return std::string_view(start, length);
  }

  std::optional<std::string_view> bytes(std::size_t count) {
    const std::size_t padded = (count + 3) & ~std::size_t{3};
    if (count > size_ - offset_ || padded > size_ - offset_) return std::nullopt;
    std::string_view view(reinterpret_cast<const char*>(data_ + offset_), count);
    offset_ += padded;
    return view;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

template <class T, class Bits>
T from_bits(Bits bits) {
  static_assert(sizeof(T) == sizeof(Bits));
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string hex32(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The readable text of a value of a type that has no place among Kelvara's
// values: its type and its contents.
std::string readable(char tag, std::uint64_t bits) {
  switch (tag) {
    case 't': {
      char text[40];
      std::snprintf(text, sizeof text, "timetag:%u.%08x", static_cast<unsigned>(bits >> 32),
                    static_cast<unsigned>(bits & 0xffffffffU));
      return text;
    }
    case 'c': {
      const auto code = static_cast<std::uint32_t>(bits);
      if (code >= 0x20 && code < 0x7f) return std::string("char:") + static_cast<char>(code);
      return "char:" + hex32(code);
    }
    case 'r':
    case 'm': {
      // Four bytes, the first in the high byte.
      const char* format =
          tag == 'r' ? "colour:rgba(%u,%u,%u,%u)" : "midi:port %u status 0x%02x data %u %u";
      char text[48];
      std::snprintf(text, sizeof text, format, static_cast<unsigned>(bits >> 24 & 255),
                    static_cast<unsigned>(bits >> 16 & 255), static_cast<unsigned>(bits >> 8 & 255),
                    static_cast<unsigned>(bits & 255));
      return text;
    }
    default:
      return "infinitum";
  }
}

// The text an array element takes inside its array's readable text.
std::string element_text(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "\"" + v + "\"";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Nil>) {
          return "nil";
        } else if constexpr (std::is_same_v<T, Blob>) {
          return "blob:" + std::to_string(v.bytes.size()) + " bytes";
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return common::format_number(v);
        } else {
          return std::to_string(v);
        }
      },
      value);
}

}  // namespace

common::Result<Message, std::string> decode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
  if (size >= sizeof kBundleTag && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0)
    return common::err(std::string(kBundleRefused));
  if (size == 0 || size % 4 != 0) return common::err(invalid("bad size"));

  Reader reader(data, size);
  auto address = reader.padded_text();
  if (!address.ok()) return common::err(address.error());
  if (address.value().empty() || address.value().front() != '/')
    return common::err(invalid("address does not start with \"/\""));
  if (reader.at_end()) return common::err(invalid("no type tags"));
  auto tags = reader.padded_text();
  if (!tags.ok()) return common::err(tags.error());
  if (tags.value().empty() || tags.value().front() != ',')
    return common::err(invalid("type tags do not start with \",\""));

  Message message;
  message.address = common::sanitize_utf8(address.value());
  message.args.reserve(tags.value().size() - 1);
  // Texts of the arrays being read, innermost last; a finished outermost
  // array becomes one readable string argument.
  std::vector<std::string> arrays;
  auto append_to_array = [&](const std::string& text) {
    std::string& open = arrays.back();
    if (open.back() != '[') open += ", ";
    open += text;
  };
  auto add = [&](Value value) {
    if (arrays.empty()) {
      message.args.push_back(std::move(value));
    } else {
      append_to_array(element_text(value));
    }
  };
  auto add_readable = [&](std::string text) {
    if (arrays.empty()) {
      message.args.emplace_back(std::move(text));
    } else {
      append_to_array(text);
    }
  };
  const std::string missing = invalid("argument missing");

  for (char tag : tags.value().substr(1)) {
    switch (tag) {
      case 'i':
      case 'f':
      case 'c':
      case 'r':
      case 'm': {
        auto bits = reader.u32();
        if (!bits) return common::err(missing);
        if (tag == 'i') add(from_bits<std::int32_t>(*bits));
        if (tag == 'f') add(from_bits<float>(*bits));
        if (tag != 'i' && tag != 'f') add_readable(readable(tag, *bits));
        break;
      }
      case 'h':
      case 'd':
      case 't': {
        auto bits = reader.u64();
        if (!bits) return common::err(missing);
        if (tag == 'h') add(from_bits<std::int64_t>(*bits));
        if (tag == 'd') add(from_bits<double>(*bits));
        if (tag == 't') add_readable(readable(tag, *bits));
        break;
      }
      case 's':
      case 'S': {
        auto text = reader.padded_text();
        if (!text.ok()) return common::err(text.error());
        add(common::sanitize_utf8(text.value()));
        break;
      }
      case 'b': {
        auto length = reader.u32();
        if (!length) return common::err(missing);
        auto bytes = reader.bytes(*length);
        if (!bytes) return common::err(invalid("bad blob size"));
        add(Blob{{bytes->begin(), bytes->end()}});
        break;
      }
      case 'T':
        add(true);
        break;
      case 'F':
        add(false);
        break;
      case 'N':
        add(Nil{});
        break;
      case 'I':
        add_readable(readable(tag, 0));
        break;
      case '[':
        if (arrays.size() == kMaxArrayDepth) return common::err(invalid("arrays nested too deep"));
        arrays.emplace_back(arrays.empty() ? "array:[" : "[");
        break;
      case ']': {
        if (arrays.empty()) return common::err(invalid("unbalanced array"));
        std::string text = std::move(arrays.back()) + "]";
        arrays.pop_back();
        add_readable(std::move(text));
        break;
      }
      default:
        return common::err(invalid(std::string("unknown type tag '") + tag + "'"));
    }
  }
  if (!arrays.empty()) return common::err(invalid("unbalanced array"));
  if (!reader.at_end()) return common::err(invalid("bytes after the last argument"));
  return message;
}

}  // namespace osc::socket
