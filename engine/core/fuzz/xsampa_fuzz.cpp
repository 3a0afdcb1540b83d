// libFuzzer target: X-SAMPA text from documents, of any bytes, must convert
// without crashing or leaking, through rules with repeated context sets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavro/core/phone_notation.h"

namespace {

// Every set and rule table here ends with a null entry; kNone is a context list with no sets in
// it.
const NotationSet kNone[] = {nullptr};
const char *const kVowels[] = {"[a]", "[@]", "[i]", nullptr};
const char *const kStar[] = {"*", nullptr};
const char *const kPlus[] = {"+", nullptr};
const char *const kEdge[] = {"[$]", nullptr};
// kVowels appears in both context lists, so the converter meets the same set through two different
// rules.
const NotationSet kAfterVowels[] = {kEdge, kVowels, kStar, nullptr};
const NotationSet kBeforeVowels[] = {kVowels, kPlus, kEdge, nullptr};

// Each "[t]" rule with a context comes before the plain "[t]" rule, so inputs containing t reach
// the context checks.
const NotationRule kRules[] = {
    {kAfterVowels, "[t]", kNone, "t0|"},  {kNone, "[t]", kBeforeVowels, "t1|"}, {kNone, "[t]", kNone, "t|"},
    {kNone, "[a]", kNone, "aa|"},         {kNone, "[@]", kNone, "ax|"},         {kNone, "[i]", kNone, "iy|"},
    {kNone, "[\"]", kNone, "1"},          {kNone, "[%]", kNone, "2"},           {kNone, "[.]", kNone, "-"},
    {nullptr, nullptr, nullptr, nullptr},
};
const char *const kAllowed[] = {":", "_h", nullptr};
const char *const kPhoneVowels[] = {"aa", "ax", "iy", nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The copy adds a terminating zero, so the C-string calls below see the input only up to its
  // first zero byte.
  std::string text(reinterpret_cast<const char *>(data), size);
  tval_release(phonestr_convert_rules(text.c_str(), kRules, kAllowed, kPhoneVowels, kPhoneVowels));
  StringBuilder out;
  sbuf_init(&out);
  // The same text and rules also go through rewrite_rules_apply, which writes into a builder set
  // up by sbuf_init and freed by sbuf_release.
  rewrite_rules_apply(text.c_str(), 1, static_cast<int>(size), kRules, &out);
  sbuf_release(&out);
  return 0;
}
