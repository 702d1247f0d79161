// What the shell's own alert and confirm boxes show of a page's message: short ones whole,
// long ones by their start and end, cut only between characters.
#include <gtest/gtest.h>

#include <string>

#include "shell/core/dialog_text.hpp"

namespace {

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::string left_out(const std::string& count) { return "\n\n\u2026 " + count + " characters left out \u2026\n\n"; }

TEST(DialogText, KeepsMessagesUpToTheLimitWhole) {
  for (const std::string& text : {std::string(), std::string("Please upload a JSON file"),
                                  repeat("a", shell::kDialogTextLimit), repeat("\u00e9", shell::kDialogTextLimit),
                                  repeat("\U0001F600", shell::kDialogTextLimit)}) {
    EXPECT_EQ(shell::dialog_text(text), text) << text.size() << " bytes";
  }
}

TEST(DialogText, KeepsTheStartAndTheEndOfLongerOnesAndCountsWhatIsLeftOut) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const std::size_t head = shell::kDialogTextHead;
  const std::size_t tail = shell::kDialogTextTail;
  const Case cases[] = {
      {"one over the limit, two-byte characters", repeat("\u00e9", shell::kDialogTextLimit + 1),
       repeat("\u00e9", head) + left_out("101") + repeat("\u00e9", tail)},
      // The cut points fall right after a four-byte character and right before one.
      {"mixed widths at both cuts", repeat("a", head - 1) + "\U0001F600" + repeat("\u20ac", 3000) + "\U0001F600" +
                                        repeat("b", tail - 1),
       repeat("a", head - 1) + "\U0001F600" + left_out("3,000") + "\U0001F600" + repeat("b", tail - 1)},
      {"two megabytes", "start" + repeat("x", 2 * 1024 * 1024 - 8) + "end",
       "start" + repeat("x", head - 5) + left_out("2,095,252") + repeat("x", tail - 3) + "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::dialog_text(c.text), c.want) << c.what;
}

}  // namespace
