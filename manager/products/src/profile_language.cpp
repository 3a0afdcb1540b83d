// A profile's interface language through the application's services.
#include "profile_language.h"

#include "tavro/app/application_services.h"
#include "tavro/common/resource_manager.h"

namespace manager {

// The resource manager is looked up by the key that makeProfileKey builds from both names. A
// missing services singleton and a missing manager both give 0.
std::uint16_t profileLanguage(const std::u16string &vendor, const std::u16string &integration) {
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  if (services == nullptr)
    return 0;
  IResourceManager *resources = services->getResourceManager(makeProfileKey(vendor, integration));
  return resources != nullptr ? resources->getLanguage() : 0;
}

} // namespace manager
