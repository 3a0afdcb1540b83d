// Image resources decoded with Qt.
#include "tavro/app/resource_bitmap.h"

#include <climits>

namespace manager {

bool ResourceBitmap::load(const ResourceId &name, const ResourceId &type, const ResourceModule *module) {
  // Without a module argument, the process's resource instance is used and held until the call
  // returns; a length beyond INT_MAX fails because loadFromData takes an int.
  release();
  ModuleHandle instance;
  if (module == nullptr) {
    instance = resourceInstance();
    module = instance.get();
  }
  MemoryView bytes;
  if (module == nullptr || !module->find(type, name, bytes) || bytes.size() == 0 ||
      bytes.size() > static_cast<std::uint32_t>(INT_MAX))
    return false;
  if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) {
    // A failed decode leaves an empty image rather than a partial one.
    image = QImage();
    return false;
  }
  return true;
}

} // namespace manager
