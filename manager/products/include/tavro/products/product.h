// One product of the suite as a profile sees it: built from a catalogue row
// (or filled from the content service's reply), with its names, update
// code, language, installed version and whether it is installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavro/common/version.h"
#include "tavro/products/service_content.h"

namespace manager {

// Product states.
enum : std::int32_t {
  kProductNotInstalled = 9,
  kProductInstalled = 10,
};

class TavroProduct {
public:
  // The product of a catalogue row for the profile of vendor and
  // integration, with its installed state read from the registry. Index -1
  // makes an empty product for the product list to fill from the content.
  // Throws std::runtime_error "get_product_by_id() returns NULL pointer."
  // for an index without a row, "tav_product::update_code is invalid." for
  // a row without update code, "tav_product::type is invalid." for a row of
  // another kind, and FormatException for a "Version" value that is no
  // version.
  TavroProduct(std::int32_t catalogIndex, const std::u16string &vendor, const std::u16string &integration);
  virtual ~TavroProduct() = default;

  TavroProduct(const TavroProduct &) = delete;
  TavroProduct &operator=(const TavroProduct &) = delete;

  // -1 for a product known only from the content.
  std::int32_t getCatalogIndex() const { return catalogIndex_; }
  // 1 application, 2 voice, 0 unknown.
  std::int32_t getKind() const { return kind_; }
  const std::u16string &getUpdateCode() const { return updateCode_; }
  const std::u16string &getLanguageCode() const { return languageCode_; }
  // kProductNotInstalled, kProductInstalled, or 0 before the first reading.
  std::int32_t getState() const { return state_; }

  // The catalogue name; for a product that is not installed, the content's
  // "name" in the profile's interface language when there is one.
  std::u16string getDisplayName() const;
  // The installed version; the content's version while none is known.
  Version getVersion() const;
  // The content's "url_shop" ("url_test") in the profile's interface
  // language followed by the program's code parameter; empty when there is
  // no such text.
  std::u16string getShopUrl() const;
  std::u16string getTestUrl() const;
  // The content's new flag; false without content.
  bool isNew() const;

  // Reads the installed state again; true when the version or the state
  // changed. Never reads for the manager itself (false). Throws
  // FormatException as the constructor does.
  bool refreshInstallState(const std::u16string &vendor, const std::u16string &integration);
  // Takes kind, update code, display name, version and state of another.
  void copyStateFrom(const TavroProduct &other);
  void setContentEntry(std::shared_ptr<ServiceContentProduct2> entry) { contentEntry_ = std::move(entry); }

private:
  friend class ProductList;
  void readInstallState(const std::u16string &vendor, const std::u16string &integration);
  // The content's text of the key in the profile's interface language.
  bool contentText(const std::u16string &key, std::u16string &out) const;

  std::int32_t catalogIndex_;
  std::int32_t kind_ = 0;
  std::u16string updateCode_;
  std::u16string displayName_;
  std::u16string languageCode_;
  Version version_;
  std::int32_t state_ = 0;
  std::u16string vendor_;
  std::u16string integration_;
  std::shared_ptr<ServiceContentProduct2> contentEntry_;
};

} // namespace manager
