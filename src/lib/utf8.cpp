#include "src/lib/utf8.hpp"

#include <cstdint>

namespace quorvanta {

namespace {

// Length of the valid sequence that starts at `i`, or 0 when the bytes there are not one.
// Overlong forms, surrogates and code points above U+10FFFF count as invalid. On 0,
// `*invalid_len` is the length of the maximal invalid prefix (at least 1).
size_t valid_sequence(std::string_view s, size_t i, size_t* invalid_len) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  *invalid_len = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<uint8_t>(s[i + k]);
    const uint8_t min = k == 1 ? lo : 0x80;
    const uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    *invalid_len = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t invalid = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = valid_sequence(bytes, i, &invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t invalid = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = valid_sequence(bytes, i, &invalid);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // A broken sequence's valid start is replaced as one, as most decoders do.
      i += invalid;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace quorvanta
