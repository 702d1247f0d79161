#include "shell/core/dialog_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

namespace {

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The byte offset at which character number `n` (from 0) begins, or the size when the text
// has no more than n characters.
std::size_t offset_of_character(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (starts_character(text[i])) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return text.size();
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) count += starts_character(byte) ? 1 : 0;
  return count;
}

// 1234567 as "1,234,567": the count is read by people.
std::string grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string dialog_text(std::string_view utf8) {
  const std::size_t characters = count_characters(utf8);
  if (characters <= kDialogTextLimit) return std::string(utf8);
  const std::size_t head_end = offset_of_character(utf8, kDialogTextHead);
  const std::size_t tail_start = offset_of_character(utf8, characters - kDialogTextTail);
  const std::size_t left_out = characters - kDialogTextHead - kDialogTextTail;
  std::string shown(utf8.substr(0, head_end));
  shown += "\n\n\u2026 " + grouped(left_out) + " characters left out \u2026\n\n";
  shown += utf8.substr(tail_start);
  return shown;
}

}  // namespace shell
