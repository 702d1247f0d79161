// The text that the shell's own alert and confirm boxes show for a page's message.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Messages of up to this many characters (code points) are shown whole. Longer ones would
// take the main loop seconds to lay out and no one reads them on screen; the longest
// question the page asks (a copy's id of 1,500 bytes in a sentence) stays well below.
inline constexpr std::size_t kDialogTextLimit = 2000;

// How much of a longer message is kept: its first and its last characters.
inline constexpr std::size_t kDialogTextHead = 1400;
inline constexpr std::size_t kDialogTextTail = 500;

// `utf8` unchanged when it holds at most kDialogTextLimit characters; otherwise its first
// kDialogTextHead and last kDialogTextTail characters with, between them on a paragraph of
// its own, "… 1,234,567 characters left out …". Cuts fall only between characters, so
// valid UTF-8 stays valid (a combining mark may be parted from its letter).
std::string dialog_text(std::string_view utf8);

}  // namespace shell
