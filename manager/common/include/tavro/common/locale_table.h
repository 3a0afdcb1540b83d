// The process's table of supported locales, found by locale identifier
// (LCID) or by name ("en-US", or a bare language such as "en" for its
// default sub-language locale).
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace manager {

class LocaleException : public std::exception {
public:
  const char *what() const noexcept override { return "LocaleException"; }
};

class LocaleEntry {
public:
  LocaleEntry(std::uint32_t lcid, std::u16string language, std::u16string country);
  std::uint32_t getLcid() const { return lcid_; }
  // The low 16 bits of the LCID.
  std::uint16_t getLangId() const { return static_cast<std::uint16_t>(lcid_ & 0xFFFF); }
  const std::u16string &getLanguage() const { return language_; }
  const std::u16string &getCountry() const { return country_; }
  // language + "-" + country.
  const std::u16string &getTag() const { return tag_; }

private:
  std::uint32_t lcid_;
  std::u16string language_;
  std::u16string country_;
  std::u16string tag_;
};

// Built once at start-up; only read afterwards, from any thread. While it
// lives it is the process's table (instance()).
class LocaleTable {
public:
  LocaleTable();
  ~LocaleTable();
  LocaleTable(const LocaleTable &) = delete;
  LocaleTable &operator=(const LocaleTable &) = delete;

  // The living table, or null.
  static const LocaleTable *instance();

  // LocaleException when absent. Names are exact ("en-us" is not "en-US").
  const LocaleEntry &getByLcid(std::uint32_t lcid) const;
  const LocaleEntry &getByName(const std::u16string &name) const;
  bool findByLcid(std::uint32_t lcid, const LocaleEntry *&out) const;
  bool findByName(const std::u16string &name, const LocaleEntry *&out) const;

  // Every entry in ascending LCID order.
  const std::vector<LocaleEntry> &entries() const { return entries_; }

private:
  std::vector<LocaleEntry> entries_;
  std::map<std::u16string, std::size_t> byName_;
  std::map<std::uint32_t, std::size_t> byLcid_;
};

} // namespace manager
