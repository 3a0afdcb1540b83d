// The supported-locale table and its name and identifier indexes.
#include "tavro/common/locale_table.h"

#include <atomic>

#include "tavro/platform/locales.h"
#include "tavro/platform/text.h"

namespace manager {
namespace {

std::atomic<const LocaleTable *> g_table{nullptr};

// The default sub-language of a language identifier's primary language.
bool isDefaultSubLanguage(std::uint16_t langId) { return langId == ((langId & 0x3FF) | 0x400); }

} // namespace

LocaleEntry::LocaleEntry(std::uint32_t lcid, std::u16string language, std::u16string country)
    : lcid_(lcid), language_(std::move(language)), country_(std::move(country)),
      tag_(language_ + u"-" + country_) {}

LocaleTable::LocaleTable() {
  std::size_t n = 0;
  const platform::LocaleRow *rows = platform::supported_locales(n);
  entries_.reserve(n);
  // Rows come in ascending LCID order: of several LCIDs with one tag (sort
  // variants such as the phone-book sort), the lowest wins the name.
  for (std::size_t i = 0; i < n; ++i) {
    entries_.emplace_back(rows[i].lcid, platform::utf8_to_utf16(rows[i].language),
                          platform::utf8_to_utf16(rows[i].country));
    const LocaleEntry &e = entries_.back();
    byName_.emplace(e.getTag(), i);
    if (isDefaultSubLanguage(e.getLangId()))
      byName_.emplace(e.getLanguage(), i);
    byLcid_.emplace(e.getLcid(), i);
  }
  g_table.store(this);
}

LocaleTable::~LocaleTable() {
  const LocaleTable *self = this;
  g_table.compare_exchange_strong(self, nullptr);
}

const LocaleTable *LocaleTable::instance() { return g_table.load(); }

bool LocaleTable::findByLcid(std::uint32_t lcid, const LocaleEntry *&out) const {
  auto it = byLcid_.find(lcid);
  if (it == byLcid_.end())
    return false;
  out = &entries_[it->second];
  return true;
}

bool LocaleTable::findByName(const std::u16string &name, const LocaleEntry *&out) const {
  auto it = byName_.find(name);
  if (it == byName_.end())
    return false;
  out = &entries_[it->second];
  return true;
}

const LocaleEntry &LocaleTable::getByLcid(std::uint32_t lcid) const {
  const LocaleEntry *e = nullptr;
  if (!findByLcid(lcid, e))
    throw LocaleException();
  return *e;
}

const LocaleEntry &LocaleTable::getByName(const std::u16string &name) const {
  const LocaleEntry *e = nullptr;
  if (!findByName(name, e))
    throw LocaleException();
  return *e;
}

} // namespace manager
