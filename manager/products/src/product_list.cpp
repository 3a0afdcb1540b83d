// A profile's product list: rebuilt from the catalogue and the registry,
// merged with the content service's products.
#include "tavro/products/product_list.h"

#include <algorithm>
#include <exception>

#include "profile_language.h"
#include "tavro/app/environment.h"
#include "tavro/platform/text.h"
#include "tavro/products/catalog.h"

namespace manager {

namespace {

template <typename Match> TavroProduct *findFirst(const ProductList::Products &products, Match match) {
  auto it = std::find_if(products.begin(), products.end(), match);
  return it != products.end() ? *it : nullptr;
}

// The language code of a voices group: "VR_GROUP_" + code + "_VOICES".
bool voicesGroupLanguage(const std::u16string &label, std::u16string &language) {
  constexpr std::u16string_view prefix = u"VR_GROUP_";
  constexpr std::u16string_view suffix = u"_VOICES";
  if (label.size() < prefix.size() + suffix.size() || !label.starts_with(prefix) || !label.ends_with(suffix))
    return false;
  language = label.substr(prefix.size(), label.size() - prefix.size() - suffix.size());
  return true;
}

} // namespace

ProductList::ProductList(const std::u16string &vendor, const std::u16string &integration)
    : vendor_(vendor), integration_(integration) {
  refresh();
}

ProductList::~ProductList() = default;

void ProductList::setContentManager(std::shared_ptr<ProductContentSource> contentManager) {
  contentManager_ = std::move(contentManager);
}

TavroProduct *ProductList::getByCatalogIndex(std::int32_t index) const {
  return findFirst(products_, [&](const TavroProduct *p) { return p->getCatalogIndex() == index; });
}

TavroProduct *ProductList::findByUpdateCode(const std::u16string &code) const {
  return findFirst(products_, [&](const TavroProduct *p) { return p->getUpdateCode() == code; });
}

TavroProduct *ProductList::findContentProductByIndex(std::int32_t index) const {
  return findFirst(contentProducts_, [&](const TavroProduct *p) { return p->getCatalogIndex() == index; });
}

TavroProduct *ProductList::findContentProduct(const std::u16string &code) const {
  return findFirst(contentProducts_, [&](const TavroProduct *p) { return p->getUpdateCode() == code; });
}

TavroProduct *ProductList::create(std::int32_t catalogIndex, const std::u16string &vendor,
                                  const std::u16string &integration) {
  pool_.push_back(std::make_unique<TavroProduct>(catalogIndex, vendor, integration));
  return pool_.back().get();
}

void ProductList::destroy(const Products &products) {
  std::erase_if(pool_, [&](const std::unique_ptr<TavroProduct> &owned) {
    return std::find(products.begin(), products.end(), owned.get()) != products.end();
  });
}

std::vector<std::int32_t> ProductList::oemIndexes() const {
  return listOemInstalledCatalogIndexes(platform::utf16_to_narrow(vendor_).c_str(),
                                        platform::utf16_to_narrow(integration_).c_str());
}

// A profile with both a vendor and an integration has the OEM layout.
std::vector<std::int32_t> ProductList::installedIndexes() const {
  return !vendor_.empty() && !integration_.empty() ? oemIndexes() : listInstalledCatalogIndexes();
}

bool ProductList::refresh() {
  const std::vector<std::int32_t> installed = installedIndexes();
  // The first refresh always builds: an empty list matches "nothing
  // installed" but knows no products yet.
  const bool sameProducts =
      built_ && products_.size() == installed.size() &&
      std::all_of(products_.begin(), products_.end(), [&](TavroProduct *p) {
        return std::find(installed.begin(), installed.end(), p->getCatalogIndex()) != installed.end();
      });
  if (sameProducts) {
    try {
      return refreshInstallStates();
    } catch (const std::exception &) {
      // A value that no longer reads: build everything anew.
    }
  }
  rebuild();
  return true;
}

// The installed products are themselves the content products of their
// catalogue rows, so a new state is already where it belongs: two rows
// sharing an update code keep their own states.
bool ProductList::refreshInstallStates() {
  bool changed = false;
  for (TavroProduct *product : products_)
    changed = product->refreshInstallState(vendor_, integration_) || changed;
  return changed;
}

void ProductList::rebuild() {
  built_ = true;
  products_.clear();
  destroy(contentProducts_);
  contentProducts_.clear();
  for (std::int32_t index = 0; getCatalogRecord(index) != nullptr; ++index) {
    try {
      contentProducts_.push_back(create(index, vendor_, integration_));
    } catch (...) {
      // Rows without a product (another kind, no code, a bad "Version").
    }
  }
  for (std::int32_t index : installedIndexes())
    if (TavroProduct *product = findContentProductByIndex(index))
      products_.push_back(product);
  if (contentManager_ != nullptr)
    applyContent(contentManager_->getContent());
}

void ProductList::applyContent(const ServiceContent2Ptr &content) {
  if (content == nullptr)
    return;
  const std::uint16_t language = profileLanguage(vendor_, integration_);
  const Version threshold = getSecondGenerationVersion();
  for (const auto &group : content->getGroups()) {
    const std::u16string &label = group->getLabel();
    const bool applications = label == u"VR_GROUP_APPLICATIONS";
    for (const std::shared_ptr<ServiceContentProduct2> &entry : group->getProducts()) {
      const std::u16string code =
          !applications && entry->getVersion() >= threshold ? entry->getLabel() + u"2" : entry->getLabel();
      if (TavroProduct *known = findContentProduct(code)) {
        known->setContentEntry(entry);
        continue;
      }
      TavroProduct *product = create(-1, u"", u"");
      product->setContentEntry(entry);
      if (voicesGroupLanguage(label, product->languageCode_))
        product->kind_ = 2;
      else if (applications)
        product->kind_ = 1;
      product->updateCode_ = code;
      if (!entry->getTexts().tryTranslate(u"name", language, product->displayName_))
        entry->getTexts().tryTranslate(u"name", 1033, product->displayName_);
      product->version_ = entry->getVersion();
      product->state_ = entry->probeInstalled() == 0 ? kProductNotInstalled : kProductInstalled;
      contentProducts_.push_back(product);
    }
  }
}

const ProductList::Products &ProductList::getProductsForQuery() {
  if (vendor_.empty() && integration_.empty())
    return products_;
  // Each query's products replace the last query's, so that checking again
  // and again does not grow the pool.
  destroy(queryProducts_);
  queryProducts_.clear();
  for (std::int32_t index : oemIndexes()) {
    try {
      queryProducts_.push_back(create(index, vendor_, integration_));
    } catch (const std::exception &) {
      // A product whose value does not read is not reported.
    }
  }
  return queryProducts_;
}

} // namespace manager
