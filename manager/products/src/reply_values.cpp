// Integer and language conversions of the service documents, locale-free.
#include "reply_values.h"

#include <algorithm>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <limits>
#include <typeinfo>

#include "tavro/common/locale_table.h"
#include "tavro/platform/numbers.h"

namespace manager {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

std::int32_t strictInteger(const std::u16string &text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
    negative = text[i++] == u'-';
  if (i == text.size())
    throw boost::bad_lexical_cast(typeid(std::u16string), typeid(std::int32_t));
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i]))
      throw boost::bad_lexical_cast(typeid(std::u16string), typeid(std::int32_t));
    value = value * 10 + (text[i] - u'0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
      throw boost::bad_lexical_cast(typeid(std::u16string), typeid(std::int32_t));
  }
  if (negative)
    value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    throw boost::bad_lexical_cast(typeid(std::u16string), typeid(std::int32_t));
  return static_cast<std::int32_t>(value);
}

std::int32_t lenientInteger(const std::u16string &text) {
  std::size_t i = 0;
  while (i < text.size() && platform::is_c_blank(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
    negative = text[i++] == u'-';
  constexpr std::uint64_t kLimit = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  const auto value = static_cast<std::int64_t>(
      platform::read_digits(std::u16string_view(text).substr(i), 10, kLimit).capped);
  if (negative)
    return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

std::uint16_t languageIdOf(const std::u16string &name) {
  const LocaleTable *table = LocaleTable::instance();
  if (table == nullptr)
    throw LocaleException();
  return table->getByName(name).getLangId();
}

} // namespace manager
