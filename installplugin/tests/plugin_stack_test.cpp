// The string stack's routines on stacks made as the installer makes them,
// and on entries a faulty host leaves unterminated; the integer reader.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "plugin_stack.h"
#include "stack_fixture.h"

namespace {

using namespace procaid;
using procaidtest::TestStack;
using procaidtest::Texts;

// Results are kept to 32 bits: 2147483650 is 2^31 + 2, so it reads as 0x80000002; in "-0x10" the
// sign is followed by a decimal 0, and the x ends it.
TEST(ParseInteger, ReadsTheInstallersForms) {
  struct Case {
    const char16_t *text;
    int value;
    const char *why;
  } cases[] = {
      {u"0x1F", 31, "hexadecimal"},
      {u"0X1f", 31, "either case of x and the digits"},
      {u"017", 15, "a zero and an octal digit: octal"},
      {u"0778", 63, "octal ends at the first non-octal digit"},
      {u"09", 9, "a zero and a 9 is decimal"},
      {u"-12", -12, "a sign"},
      {u"12ab", 12, "decimal ends at the first non-digit"},
      {u"0", 0, ""},
      {u"0x", 0, "no hexadecimal digits"},
      {u"abc", 0, "no digits"},
      {u"", 0, "nothing"},
      {u"-", 0, "a sign alone"},
      {u" 5", 0, "no blanks are skipped"},
      {u"+5", 0, "no plus sign"},
      {u"-0x10", 0, "a sign before 0x reads the decimal 0"},
      {u"2147483650", static_cast<int>(0x80000002u), "32-bit wrap: HKEY_LOCAL_MACHINE's value"},
      {u"4294967297", 1, "2^32 + 1 wraps to 1"},
      {u"-2147483648", INT_MIN, ""},
      {u"0xFFFFFFFF", -1, ""},
      {u"0x100000005", 5, "hexadecimal wraps too"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parseInteger(c.text), c.value) << platform::utf16_to_utf8(c.text) << ": " << c.why;
}

TEST(PluginStack, PushesAreCutToTheStringSizeLessOne) {
  // A string size of 5 holds at most 4 characters and the terminator: "abcdefg" becomes "abcd" and
  // 123456 becomes "1234".
  TestStack stack(5);
  beginCall(stack.size(), nullptr, stack.top());
  pushString(u"abcdefg");
  pushString(u"");
  pushInt(-42);
  pushInt(123456);
  // take() lists top first, so the pushes come back in reverse order.
  EXPECT_EQ(stack.take(), (Texts{"1234", "-42", "", "abcd"}));
}

TEST(PluginStack, PopsReadWithinTheStringSize) {
  // A string size of 4 units: the first entry fills them without a
  // terminator, which a pop must not read past.
  TestStack stack(4);
  // The last push is on top, so "abcd" pops first, and "wxyz" fills all 4 units of the bottom
  // entry with no terminator.
  stack.pushUnits(u"wxyz").pushUnits(u"ab").pushUnits(u"abcd");
  beginCall(stack.size(), nullptr, stack.top());
  std::u16string text;
  EXPECT_TRUE(popString(text, 1024));
  EXPECT_EQ(text, u"abcd");
  EXPECT_TRUE(popString(text, 1024));
  EXPECT_EQ(text, u"ab");
  EXPECT_EQ(popInt(), 0) << "wxyz holds no digits";
  EXPECT_TRUE(popString(text, 1024));
  // Popping past the last entry gives an empty text and still reports success.
  EXPECT_EQ(text, u"") << "an empty stack gives an empty argument";
}

TEST(PluginStack, AnArgumentTooLongForItsBufferIsRefusedWhole) {
  TestStack stack;
  stack.push("abcde").push("abcd");
  beginCall(stack.size(), nullptr, stack.top());
  std::u16string text = u"old";
  // The buffer size counts the terminator: a size of 5 takes four characters.
  EXPECT_TRUE(popString(text, 5)) << "four characters and the terminator fit";
  EXPECT_EQ(text, u"abcd");
  EXPECT_FALSE(popString(text, 5)) << "five do not";
  EXPECT_EQ(text, u"") << "never a cut text";
  // Both entries were popped, the refused one included, so nothing is left.
  EXPECT_EQ(stack.take(), Texts{}) << "the refused entry is taken off the stack";
}

TEST(PluginStack, PopIntReadsAtMost127Characters) {
  TestStack stack;
  // The second push, 126 zeros and a 7, is on top: 127 characters, all read.
  stack.push(std::string(127, '1') + "5").push(std::string(126, '0') + "7");
  beginCall(stack.size(), nullptr, stack.top());
  EXPECT_EQ(popInt(), 7) << "the 127th character is read";
  // 127 ones wrap round; the 128th character, the 5, is never seen.
  std::uint32_t ones = 0;
  // Repeats the reader's wrap in unsigned 32-bit arithmetic to get the expected value of 127 ones.
  for (int i = 0; i < 127; ++i)
    ones = ones * 10 + 1;
  EXPECT_EQ(popInt(), static_cast<int>(ones));
  EXPECT_EQ(popInt(), 0) << "no entry";
}

// Each case gives beginCall no usable stack; pops yield an empty text and 0, pushes are dropped,
// and the entry pushed beforehand is left alone.
TEST(PluginStack, NoStackMeansNothingPoppedOrPushed) {
  struct Case {
    int size;
    bool nullStack;
    const char *why;
  } cases[] = {
      {1024, true, "a null stack pointer"},
      {0, false, "a string size of 0"},
      {-1, false, "a negative string size"},
  };
  for (const Case &c : cases) {
    TestStack stack(1024);
    stack.push("17");
    beginCall(c.size, nullptr, c.nullStack ? nullptr : stack.top());
    std::u16string text = u"old";
    EXPECT_TRUE(popString(text, 1024)) << c.why;
    EXPECT_EQ(text, u"") << c.why;
    EXPECT_EQ(popInt(), 0) << c.why;
    pushString(u"x");
    pushInt(1);
    // take() reads with the TestStack's own size of 1024, not c.size, so the untouched "17" is
    // seen.
    EXPECT_EQ(stack.take(), Texts{"17"}) << c.why;
  }
}

} // namespace
