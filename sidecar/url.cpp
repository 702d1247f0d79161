/*
 * Percent-encodes and decodes path segments, checks identifiers before they become segments, and
 * validates UTF-8. `checked_segment` applies its refusals and then `require_utf8`, which steps
 * through the text by `utf8_length`, before it encodes. `split_path` cuts the target at '/' first
 * and decodes each piece afterwards.
 */
#include "sidecar/url.hpp"

#include "sidecar/api_error.hpp"

namespace sidecar {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

std::string encode_component(std::string_view text) {
  // Every other byte becomes '%' and two uppercase hex digits: a space (0x20) gives "%20", and a
  // multibyte UTF-8 character is encoded byte by byte.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow '%': for "a%4", i=1 and i+2=3 is not below 3, so the call throws.
    // "%41" decodes to 'A'.
    int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) bad_request("Malformed percent-encoding in the request path");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string checked_segment(std::string_view id, std::string_view what) {
  // The refusals run in this order, so the empty text gets the first message rather than the UTF-8
  // one.
  if (id.empty()) bad_request(std::string(what) + " must not be empty");
  if (id == "." || id == "..") bad_request(std::string(what) + " must not be \".\" or \"..\"");
  if (id.find('/') != std::string_view::npos) bad_request(std::string(what) + " must not contain \"/\"");
  require_utf8(id, what);
  return encode_component(id);
}

void require_utf8(std::string_view text, std::string_view what) {
  // Advances one whole sequence at a time; the empty text passes.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_length(text.substr(i));
    if (n == 0) bad_request(std::string(what) + " must be valid UTF-8");
    i += n;
  }
}

std::size_t utf8_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The range of the second byte depends on the first; it excludes the overlong forms, the
  // surrogates (ED A0-BF) and whatever lies beyond U+10FFFF (F4 90-BF).
  std::size_t length = 0;
  // With lead E0 the second byte must be A0 to BF, so the overlong E0 80 80 is refused; F4 90
  // would pass U+10FFFF and is refused too.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short, such as E2 82 at the end, gives 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

std::vector<std::string> split_path(std::string_view target) {
  // The query and fragment are dropped before splitting.
  auto end = target.find_first_of("?#");
  std::string_view path = target.substr(0, end);
  std::vector<std::string> segments;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') pos = 1;
  // The "<=" yields one empty segment for "" or "/" and keeps inner empty segments: "/a//b" gives
  // ["a", "", "b"].
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    // Segments are decoded after the split, so "%2F" leaves a '/' inside a segment.
    segments.push_back(decode_component(path.substr(pos, slash - pos)));
    pos = slash + 1;
  }
  // A trailing slash leaves an empty last segment; "/health/" means "/health".
  if (segments.size() > 1 && segments.back().empty()) segments.pop_back();
  return segments;
}

} // namespace sidecar
