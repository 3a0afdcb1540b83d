// Integer and language conversions of the service documents, locale-free.
#include "reply_values.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <limits>
#include <typeinfo>

#include "tavro/common/locale_table.h"
#include "tavro/platform/numbers.h"

namespace manager {

std::int32_t strictInteger(const std::u16string &text) {
  const std::u16string_view view(text);
  const bool sign = !view.empty() && (view.front() == u'+' || view.front() == u'-');
  const std::u16string_view digits = view.substr(sign ? 1 : 0);
  // Only a leading "+" or "-" counts as a sign; whatever follows it must be all digits.
  const bool negative = sign && view.front() == u'-';
  // The magnitude of the smallest value; the largest is one less.
  constexpr std::uint64_t kMagnitudeOfMin = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  const platform::DigitRun run = platform::read_digits(digits, 10, kMagnitudeOfMin + 1);
  // An empty run ("" or "-"), a run that stops early ("12a", " 12") or a value above 2147483647
  // throws. When negative the bound is 2147483648, so "-2147483648" passes and "2147483648"
  // throws.
  if (run.count == 0 || run.count != digits.size() || run.capped > kMagnitudeOfMin - (negative ? 0 : 1))
    throw boost::bad_lexical_cast(typeid(std::u16string), typeid(std::int32_t));
  // The negation is done in 64 bits, so the magnitude 2147483648 becomes INT32_MIN without
  // overflowing.
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(run.capped)
                                            : static_cast<std::int64_t>(run.capped));
}

std::int32_t lenientInteger(const std::u16string &text) { return platform::lenient_int32(text); }

std::uint16_t languageIdOf(const std::u16string &name) {
  const LocaleTable *table = LocaleTable::instance();
  // A missing table throws before any name is looked up.
  if (table == nullptr)
    throw LocaleException();
  return table->getByName(name).getLangId();
}

} // namespace manager
