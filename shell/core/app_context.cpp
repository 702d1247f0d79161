/*
 * Parses the context's version text and absolute http(s) URLs, both through one strict decimal
 * parser that throws std::invalid_argument quoting the whole input text.
 */
#include "shell/core/app_context.hpp"

#include <charconv>
#include <stdexcept>

namespace shell {

// Accepts only a full run of decimal digits with no leading zero, so "0" and "42" pass while "",
// "01", "4a" and a value past uint64_t (from_chars reports out of range) all throw.
static uint64_t parse_number(std::string_view part, const std::string& whole) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0')) {
    throw std::invalid_argument("invalid version text: " + whole);
  }
  return value;
}

SemVer parse_semver(const std::string& text) {
  const auto a = text.find('.');
  const auto b = a == std::string::npos ? std::string::npos : text.find('.', a + 1);
  if (b == std::string::npos) throw std::invalid_argument("invalid version text: " + text);
  const std::string_view s(text);
  return SemVer{parse_number(s.substr(0, a), text), parse_number(s.substr(a + 1, b - a - 1), text),
                parse_number(s.substr(b + 1), text)};
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port != 0) out += ":" + std::to_string(port);
  return out;
}

Url parse_url(const std::string& text) {
  const auto sep = text.find("://");
  if (sep == std::string::npos) throw std::invalid_argument("invalid URL: " + text);
  Url url;
  url.scheme = text.substr(0, sep);
  if (url.scheme != "http" && url.scheme != "https") throw std::invalid_argument("invalid URL scheme: " + text);
  const auto rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  url.path = slash == std::string::npos ? "/" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  url.host = authority.substr(0, colon);
  if (url.host.empty()) throw std::invalid_argument("invalid URL host: " + text);
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    const uint64_t value = parse_number(port, text);
    if (value == 0 || value > 65535) throw std::invalid_argument("invalid URL port: " + text);
    url.port = static_cast<uint16_t>(value);
  }
  return url;
}

}  // namespace shell
