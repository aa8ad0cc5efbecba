/*
 * Parses minisign key and signature files into fixed-size arrays and checks a package against them
 * with libsodium. The readers split the text into lines, decode the Base64 ones and check exact
 * lengths before copying fields out, so a malformed file gives an error and no partial value.
 * verify then takes a parsed key and signature and accepts the message only if the key id, the
 * package signature and the signature over the trusted comment all hold.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace updates {

namespace {

// The trailing space is part of the prefix, so a line with nothing after the colon is refused
// unless that space is there.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Bounds well above what minisign writes; anything longer is not a key or a
// signature file.
constexpr std::size_t kMaxFileBytes = 4096;

common::Result<std::vector<std::uint8_t>, std::string> decode(std::string_view base64) {
  // sodium_init answers 1 when the library is already running, so only a negative value is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return common::err("libsodium could not start");
  if (base64.empty()) return common::err("empty");
  // Base64 turns four characters into three bytes, so a buffer as long as the input is large
  // enough. It is cut to the real length after decoding.
  std::vector<std::uint8_t> out(base64.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium stops at the first foreign character and still reports
  // success. Comparing `end` with the end of the input is what refuses trailing text, and no
  // characters are set to be skipped.
  if (sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size()) {
    return common::err("not valid Base64");
  }
  out.resize(length);
  return out;
}

// Splits text into lines, accepting "\n" or "\r\n" and one optional final
// line break.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so the caller must keep it alive. "a\r\nb\n" gives "a" and
  // "b", while a second final line break would add an empty line and upset the callers' line
  // counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Does no bounds check of its own: `bytes` must hold at least `offset + N` bytes, which each
// caller ensures by testing the exact size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
               std::size_t offset) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

common::Result<PublicKey, std::string> read_public_key_file(std::string_view text) {
  if (text.size() > kMaxFileBytes) return common::err("the public key file is too long");
  const auto lines = lines_of(text);
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return common::err("not a minisign public key file");
  }
  auto bytes = decode(lines[1]);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
  // and 10 below. The size test comes first so that the indexing stays in range.
  if (!bytes.ok() || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return common::err("not an Ed25519 minisign public key");
  }
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

common::Result<PublicKey, std::string> read_public_key_base64(std::string_view base64_file) {
  // Base64 is nested here: this removes the outer layer around the whole file, and
  // read_public_key_file decodes the key line inside it.
  auto file = decode(base64_file);
  if (!file.ok()) return common::err("the public key is " + file.error());
  return read_public_key_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

common::Result<Signature, std::string> read_signature(std::string_view text) {
  if (text.size() > kMaxFileBytes) return common::err("the signature file is too long");
  const auto lines = lines_of(text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return common::err("not a minisign signature file");
  }
  auto body = decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!body.ok() || body->size() != 74) return common::err("not a minisign signature");
  if ((*body)[0] != 'E' || (*body)[1] != 'D') {
    return common::err("the package signature is not prehashed (sign it with a current minisign)");
  }
  auto global = decode(lines[3]);
  if (!global.ok() || global->size() != 64) {
    return common::err("the signature's trusted comment is not signed");
  }
  Signature signature;
  copy_into(signature.key_id, *body, 2);
  copy_into(signature.signature, *body, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

common::Status<std::string> verify(const PublicKey& key, const Signature& signature,
                                   std::string_view message) {
  if (sodium_init() < 0) return common::err("libsodium could not start");
  // The id is a label that neither signature covers. Comparing it gives a clearer message for a
  // wrong key, but the checks below are what prove the signature.
  if (signature.key_id != key.key_id) {
    return common::err("The update was signed with a key Kelvara does not trust.");
  }
  // The signature is over this 64-byte hash and not over the package, so the same hash length and
  // an unkeyed hash are needed for it to match.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                  key.key.data()) != 0) {
    return common::err("The update package does not match its signature.");
  }
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix or line break. For "timestamp:1 file:good", 21 bytes long, that makes 85 bytes.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return common::err("The update signature's trusted comment was changed.");
  }
  return common::ok_unit;
}

}  // namespace updates
