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
#include <vector>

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

// Texts of the arrays being read, innermost last; a finished outermost
// array becomes one readable string argument.
class ArrayTexts {
 public:
  bool open() const { return !texts_.empty(); }
  bool full() const { return texts_.size() == kMaxArrayDepth; }
  void begin() { texts_.emplace_back(texts_.empty() ? "array:[" : "["); }
  void append(const std::string& text) {
    std::string& innermost = texts_.back();
    if (innermost.back() != '[') innermost += ", ";
    innermost += text;
  }
  std::string end() {
    std::string text = std::move(texts_.back()) + "]";
    texts_.pop_back();
    return text;
  }

 private:
  std::vector<std::string> texts_;
};

// Puts the wire's text into `out`, keeping out's storage: ASCII, which
// every address and nearly every name is, needs no repair.
void assign_utf8(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = common::sanitize_utf8(bytes);
      return;
    }
  }
  out.assign(bytes);
}

// The arguments of one message, written over the slots of the message's
// previous arguments so that their strings keep their storage.
class ArgsWriter {
 public:
  explicit ArgsWriter(Args& args) : args_(args) {}

  void add(std::int32_t value) { next() = value; }
  void add(float value) { next() = value; }
  void add(std::int64_t value) { next() = value; }
  void add(double value) { next() = value; }
  void add(bool value) { next() = value; }
  void add(Nil value) { next() = value; }
  void add_text(std::string_view bytes) {
    Value& slot = next();
    if (auto* text = std::get_if<std::string>(&slot)) {
      assign_utf8(*text, bytes);
    } else {
      assign_utf8(slot.emplace<std::string>(), bytes);
    }
  }
  // A text Kelvara made itself, already valid UTF-8.
  void add_own_text(std::string text) {
    Value& slot = next();
    if (auto* held = std::get_if<std::string>(&slot)) {
      *held = std::move(text);
    } else {
      slot.emplace<std::string>(std::move(text));
    }
  }
  void add_blob(std::string_view bytes) {
    Value& slot = next();
    auto* blob = std::get_if<Blob>(&slot);
    if (!blob) blob = &slot.emplace<Blob>();
    blob->bytes.assign(bytes.begin(), bytes.end());
  }
  // Drops the slots the previous message had beyond this one's.
  void finish() { args_.resize(count_); }

 private:
  Value& next() {
    if (count_ < args_.size()) return args_[count_++];
    ++count_;
    return args_.emplace_back();
  }

  Args& args_;
  std::size_t count_ = 0;
};

// One argument: a value for the writer, or (inside an array) a part of the
// array's readable text.
class ArgumentReader {
 public:
  ArgumentReader(Reader& reader, ArgsWriter& writer) : reader_(reader), writer_(writer) {}

  common::Status<std::string> read(char tag) {
    switch (tag) {
      case 'i':
      case 'f':
      case 'c':
      case 'r':
      case 'm': {
        auto bits = reader_.u32();
        if (!bits) return missing();
        if (tag == 'i') add(from_bits<std::int32_t>(*bits));
        if (tag == 'f') add(from_bits<float>(*bits));
        if (tag != 'i' && tag != 'f') add_readable(readable(tag, *bits));
        return common::ok_unit;
      }
      case 'h':
      case 'd':
      case 't': {
        auto bits = reader_.u64();
        if (!bits) return missing();
        if (tag == 'h') add(from_bits<std::int64_t>(*bits));
        if (tag == 'd') add(from_bits<double>(*bits));
        if (tag == 't') add_readable(readable(tag, *bits));
        return common::ok_unit;
      }
      case 's':
      case 'S': {
        auto text = reader_.padded_text();
        if (!text.ok()) return common::err(text.error());
        if (arrays_.open()) {
          arrays_.append(element_text(common::sanitize_utf8(text.value())));
        } else {
          writer_.add_text(text.value());
        }
        return common::ok_unit;
      }
      case 'b': {
        auto length = reader_.u32();
        if (!length) return missing();
        auto bytes = reader_.bytes(*length);
        if (!bytes) return common::err(invalid("bad blob size"));
        if (arrays_.open()) {
          arrays_.append(element_text(Blob{{bytes->begin(), bytes->end()}}));
        } else {
          writer_.add_blob(*bytes);
        }
        return common::ok_unit;
      }
      case 'T':
        add(true);
        return common::ok_unit;
      case 'F':
        add(false);
        return common::ok_unit;
      case 'N':
        add(Nil{});
        return common::ok_unit;
      case 'I':
        add_readable(readable(tag, 0));
        return common::ok_unit;
      case '[':
        if (arrays_.full()) return common::err(invalid("arrays nested too deep"));
        arrays_.begin();
        return common::ok_unit;
      case ']':
        if (!arrays_.open()) return common::err(invalid("unbalanced array"));
        add_readable(arrays_.end());
        return common::ok_unit;
      default:
        return common::err(invalid(std::string("unknown type tag '") + tag + "'"));
    }
  }

  // After the last tag: every array was closed.
  common::Status<std::string> finish() {
    if (arrays_.open()) return common::err(invalid("unbalanced array"));
    writer_.finish();
    return common::ok_unit;
  }

 private:
  static common::Status<std::string> missing() { return common::err(invalid("argument missing")); }

  template <class T>
  void add(T value) {
    if (arrays_.open()) {
      arrays_.append(element_text(Value(value)));
    } else {
      writer_.add(value);
    }
  }
  void add_readable(std::string text) {
    if (arrays_.open()) {
      arrays_.append(text);
    } else {
      writer_.add_own_text(std::move(text));
    }
  }

  Reader& reader_;
  ArgsWriter& writer_;
  ArrayTexts arrays_;
};

// The address and the type tags (without their ","): both views into the
// datagram.
struct Header {
  std::string_view address;
  std::string_view tags;
};

common::Result<Header, std::string> read_header(const std::uint8_t* data, std::size_t size,
                                                Reader& reader) {
  static constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
  if (size >= sizeof kBundleTag && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0)
    return common::err(std::string(kBundleRefused));
  if (size == 0 || size % 4 != 0) return common::err(invalid("bad size"));

  auto address = reader.padded_text();
  if (!address.ok()) return common::err(address.error());
  if (address.value().empty() || address.value().front() != '/')
    return common::err(invalid("address does not start with \"/\""));
  if (reader.at_end()) return common::err(invalid("no type tags"));
  auto tags = reader.padded_text();
  if (!tags.ok()) return common::err(tags.error());
  if (tags.value().empty() || tags.value().front() != ',')
    return common::err(invalid("type tags do not start with \",\""));
  return Header{address.value(), tags.value().substr(1)};
}

}  // namespace

common::Status<std::string> decode_into(const std::uint8_t* data, std::size_t size,
                                        Message& message) {
  Reader reader(data, size);
  auto header = read_header(data, size, reader);
  if (!header.ok()) return common::err(header.error());
  assign_utf8(message.address, header.value().address);
  ArgsWriter writer(message.args);
  ArgumentReader arguments(reader, writer);
  for (char tag : header.value().tags) {
    auto read = arguments.read(tag);
    if (!read.ok()) return read;
  }
  if (auto finished = arguments.finish(); !finished.ok()) return finished;
  if (!reader.at_end()) return common::err(invalid("bytes after the last argument"));
  return common::ok_unit;
}

common::Result<Message, std::string> decode(const std::uint8_t* data, std::size_t size) {
  Message message;
  auto decoded = decode_into(data, size, message);
  if (!decoded.ok()) return common::err(decoded.error());
  return message;
}

}  // namespace osc::socket
