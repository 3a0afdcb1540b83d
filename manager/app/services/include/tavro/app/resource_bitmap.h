// An image resource of a resource library, decoded for drawing (the popup
// window's pictures).
#pragma once

#include <QImage>

#include "tavro/common/resource_library.h"

namespace manager {

class ResourceBitmap {
public:
  // Decodes the resource (name, type) of the module, or of the process's
  // resource instance when module is null; false (image null) when it is
  // missing or no image.
  bool load(const ResourceId &name, const ResourceId &type, const ResourceModule *module = nullptr);
  void release() { image = QImage(); }

  QImage image;
};

} // namespace manager
