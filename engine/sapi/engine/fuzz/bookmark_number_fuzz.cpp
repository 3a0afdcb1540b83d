// Bookmark numbers: any name, given whole or as the marks of a markup text,
// gives the number a 32-bit long reading gives, sign-extended.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "speak_job.h"
#include "tavro/speech/host.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// The fuzz target's own reading, digit by digit in 64 bits, independent of
// the platform's reader that it checks.
std::int64_t expectedNumber(std::u16string_view name) {
  std::size_t i = 0;
  while (i < name.size() && (name[i] == u' ' || (name[i] >= u'\t' && name[i] <= u'\r')))
    ++i;
  bool negative = i < name.size() && name[i] == u'-';
  if (i < name.size() && (name[i] == u'+' || name[i] == u'-'))
    ++i;
  std::int64_t value = 0;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i)
    if (value <= 2147483648)
      value = value * 10 + (name[i] - u'0');
  if (negative)
    return value > 2147483648 ? -2147483648 : -value;
  return value > 2147483647 ? 2147483647 : value;
}

void checkName(std::u16string_view name) {
  std::uint64_t number = markNumber(name);
  check(static_cast<std::int64_t>(number) == expectedNumber(name));
  // Sign-extended: the high half repeats the sign of the low half.
  check((number >> 32) == ((number & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0u));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  checkName(text);
  // The text as markup: each bookmark's name as the engine reads it.
  speech::FragmentList l = speech::cutTags(text);
  for (const speech::SPVTEXTFRAG *f = l.first(); f != nullptr; f = f->pNext)
    if (f->State.eAction == speech::SPVA_Bookmark)
      checkName(markNameOf(*f));
  return 0;
}
