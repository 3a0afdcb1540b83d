// Translations for a profile.
#include "tavro/app/application_services.h"
#include "tavro/common/resource_manager.h"

namespace manager {
namespace {

const IResourceManager *resourcesOf(const std::u16string &profileKey) {
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  // Null when there are no services; both callers then return the phrase unchanged.
  return services != nullptr ? services->getResourceManager(profileKey) : nullptr;
}

} // namespace

std::u16string translate(const std::u16string &phrase, const std::u16string &profileKey) {
  const IResourceManager *resources = resourcesOf(profileKey);
  return resources != nullptr ? resources->translate(phrase) : phrase;
}

std::u16string translateText(const std::u16string &phrase, const std::u16string &profileKey,
                             bool lineBreaks) {
  const IResourceManager *resources = resourcesOf(profileKey);
  // Calls the overload that takes a resource manager; without one, the phrase comes back
  // untranslated and its line breaks untouched.
  return resources != nullptr ? translateText(*resources, phrase, lineBreaks) : phrase;
}

} // namespace manager
