// Where a product list finds the profile's current content after it rebuilt
// its products; the profile's content manager is this source.
#pragma once

#include "tavro/products/service_content.h"

namespace manager {

class ProductContentSource {
public:
  virtual ~ProductContentSource() = default;
  // The current content; null when there is none.
  virtual ServiceContent2Ptr getContent() const = 0;
};

} // namespace manager
