// A product of the suite: built from its catalogue row, with its installed
// state from the registry and its texts from the content.
#include "tavro/products/product.h"

#include <stdexcept>
#include <string_view>

#include "profile_language.h"
#include "tavro/app/environment.h"
#include "tavro/platform/text.h"
#include "tavro/products/catalog.h"

namespace manager {

namespace {

// The "Version" value is read into this many bytes: a text of more than
// nine characters does not fit and counts as missing.
constexpr std::uint32_t kVersionBufferSize = 10;

// A null catalogue text, such as a missing family or language code, becomes "".
std::u16string widened(const char *text) { return text != nullptr ? platform::narrow_to_utf16(text) : u""; }

} // namespace

TavroProduct::TavroProduct(std::int32_t catalogIndex, const std::u16string &vendor,
                           const std::u16string &integration)
    : catalogIndex_(catalogIndex), vendor_(vendor), integration_(integration) {
  // Index -1 builds a product with only its index, vendor and integration set, and no catalogue or
  // registry read.
  if (catalogIndex == -1)
    return;
  const ProductCatalogRecord *row = getCatalogRecord(catalogIndex);
  if (row == nullptr)
    throw std::runtime_error("get_product_by_id() returns NULL pointer.");
  if (row->updateCode == nullptr)
    throw std::runtime_error("tav_product::update_code is invalid.");
  updateCode_ = widened(row->updateCode);
  languageCode_ = widened(row->languageCode);
  // Kind 1 is an application, and either voice generation is kind 2.
  if (row->kind == kCatalogApplication)
    kind_ = 1;
  else if (row->kind == kCatalogFirstGenerationVoice || row->kind == kCatalogSecondGenerationVoice)
    kind_ = 2;
  else
    throw std::runtime_error("tav_product::type is invalid.");
  if (updateCode_ == u"TAVRO_CENTER") {
    displayName_ = u"TAVRO Pilothub";
    // readInstallState still runs at the end, and a version found there replaces this one.
    version_ = getApplicationVersion();
  } else {
    // With a family, the name is that family, a space and the display name; without one, "TAVRO "
    // comes first.
    displayName_ =
        (row->family != nullptr ? widened(row->family) + u" " : u"TAVRO ") + widened(row->displayName);
  }
  readInstallState(vendor, integration);
}

void TavroProduct::readInstallState(const std::u16string &vendor, const std::u16string &integration) {
  char buffer[kVersionBufferSize];
  // Starts at the buffer's size and holds the byte count after a successful read. For example,
  // "1.2.3" with its terminator gives 6, a text of 5 characters, and the product counts as
  // installed. Ten bytes with no terminator keep all 10, and the product counts as not installed.
  std::uint32_t count = sizeof buffer;
  // An empty vendor reads the catalogue's own version; otherwise the vendor and integration pick
  // the value.
  bool read = vendor.empty()
                  ? readCatalogVersion(catalogIndex_, buffer, &count)
                  : readProductVersion(catalogIndex_, buffer, platform::utf16_to_narrow(vendor).c_str(),
                                       platform::utf16_to_narrow(integration).c_str(), &count);
  // Only the value's own bytes, up to its terminator when it has one: a
  // value that fills the buffer without one is longer than nine characters.
  std::string_view text(buffer, read ? count : 0);
  text = text.substr(0, text.find('\0'));
  if (!read || text.size() >= kVersionBufferSize) {
    state_ = kProductNotInstalled;
    return;
  }
  version_.parse(platform::narrow_to_utf16(text));
  state_ = kProductInstalled;
}

bool TavroProduct::refreshInstallState(const std::u16string &vendor, const std::u16string &integration) {
  // The pilothub's own entry is never re-read. Any other product reports true only when its
  // version or its state changed.
  if (updateCode_ == u"TAVRO_CENTER")
    return false;
  const Version version = version_;
  const std::int32_t state = state_;
  readInstallState(vendor, integration);
  return version_ != version || state_ != state;
}

// Copies everything except the index, vendor, integration and content entry.
void TavroProduct::copyStateFrom(const TavroProduct &other) {
  kind_ = other.kind_;
  updateCode_ = other.updateCode_;
  displayName_ = other.displayName_;
  version_ = other.version_;
  state_ = other.state_;
}

bool TavroProduct::contentText(const std::u16string &key, std::u16string &out) const {
  return contentEntry_ != nullptr &&
         contentEntry_->getTexts().tryTranslate(key, profileLanguage(vendor_, integration_), out);
}

std::u16string TavroProduct::getDisplayName() const {
  std::u16string name;
  // The content's "name" is used only while the product is not installed.
  if (state_ == kProductNotInstalled && contentText(u"name", name))
    return name;
  return displayName_;
}

Version TavroProduct::getVersion() const {
  // The content's version stands in only while version_ is still a default Version.
  if (contentEntry_ != nullptr && version_ == Version())
    return contentEntry_->getVersion();
  return version_;
}

std::u16string TavroProduct::getShopUrl() const {
  std::u16string url;
  // A missing or empty text gives "". Otherwise the application code parameter is appended.
  return contentText(u"url_shop", url) && !url.empty() ? url + getApplicationCodeParameter() : u"";
}

std::u16string TavroProduct::getTestUrl() const {
  std::u16string url;
  return contentText(u"url_test", url) && !url.empty() ? url + getApplicationCodeParameter() : u"";
}

bool TavroProduct::isNew() const { return contentEntry_ != nullptr && contentEntry_->isNew(); }

} // namespace manager
