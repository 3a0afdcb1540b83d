// A profile's products: those whose registry key exists, every product the
// profile knows of (one per catalogue row, then those only the content
// service describes), rebuilt from the registry on request and merged with
// the content service's reply.
//
// The list has no lock: it is used on the main thread only. Callers on
// other threads hand applyContent to the main loop (MessageLoop::invoke).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/products/content_source.h"
#include "tavro/products/product.h"

namespace manager {

class ProductList {
public:
  using Products = std::vector<TavroProduct *>;

  // The profile's list, refreshed at once; both texts empty for the default
  // profile.
  ProductList(const std::u16string &vendor, const std::u16string &integration);
  ~ProductList();

  ProductList(const ProductList &) = delete;
  ProductList &operator=(const ProductList &) = delete;

  // The profile's content, applied after every rebuild.
  void setContentManager(std::shared_ptr<ProductContentSource> contentManager);

  // The products whose key exists, in catalogue listing order (a key
  // without "Version" gives a product in state 9), and every product the
  // list knows. The pointers stay valid until the next rebuild.
  const Products &getProducts() const { return products_; }
  const Products &getContentProducts() const { return contentProducts_; }

  // The first of getProducts with that catalogue index or exactly that
  // update code, and the same in getContentProducts; null when none.
  TavroProduct *getByCatalogIndex(std::int32_t index) const;
  TavroProduct *findByUpdateCode(const std::u16string &code) const;
  TavroProduct *findContentProductByIndex(std::int32_t index) const;
  TavroProduct *findContentProduct(const std::u16string &code) const;

  // Re-reads the products' states when the same products are installed,
  // else rebuilds every product; true when anything may have changed.
  bool refresh();

  // Merges a content reply: a product the list knows takes the content's
  // entry; any other becomes a new product known from the content alone.
  // A null content does nothing.
  void applyContent(const ServiceContent2Ptr &content);

  // The products the update query reports: getProducts for the default
  // profile; otherwise new products of the profile's OEM keys, which stay
  // valid until the next call.
  const Products &getProductsForQuery();

  // The number of products the list owns.
  std::size_t poolSize() const { return pool_.size(); }

private:
  TavroProduct *create(std::int32_t catalogIndex, const std::u16string &vendor,
                       const std::u16string &integration);
  void destroy(const Products &products);
  std::vector<std::int32_t> oemIndexes() const;
  std::vector<std::int32_t> installedIndexes() const;
  bool refreshInstallStates();
  void rebuild();

  Products products_;
  std::vector<std::unique_ptr<TavroProduct>> pool_;
  Products contentProducts_;
  Products queryProducts_;
  std::shared_ptr<ProductContentSource> contentManager_;
  std::u16string vendor_;
  std::u16string integration_;
  bool built_ = false;
};

} // namespace manager
