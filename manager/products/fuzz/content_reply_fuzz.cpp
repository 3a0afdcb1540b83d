// Fuzz target: content replies through both content registries, then every
// accessor of both records, the installation probe against an empty
// registry included.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reply_fuzz.h"
#include "tavro/products/message_registry.h"
#include "tavro/products/service_content.h"

using namespace manager;

namespace {

// Asks for every phrase in every language, so the work is phrases times languages; the results are
// discarded and only a fault inside tryTranslate matters.
void readTexts(const TranslationDictionary &texts) {
  std::u16string text;
  for (const auto &[name, id] : texts.phrases())
    for (std::uint16_t language : texts.languages())
      texts.tryTranslate(name, language, text);
}

// Serves both ServiceContent and ServiceContent2 and calls every accessor of each group and
// product.
template <typename Document> void readDocument(const Document &content) {
  std::size_t count = 0;
  for (const auto &group : content.getGroups()) {
    group->getLabel();
    readTexts(group->getTexts());
    for (const auto &product : group->getProducts()) {
      product->getLabel();
      product->isNew();
      product->getVersion().toString(4);
      product->getFile();
      product->getOs();
      readTexts(product->getTexts());
      ++count;
    }
  }
  // The products reached through the groups must match getProducts() in count: two groups with 3
  // and 1 products need a size of 4.
  if (count != content.getProducts().size())
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The probe reads the registry: an empty one of the run's own.
  static std::string folder = "/tmp/tavro-fuzz-registry-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX of folder in place, so folder stays static for the exit
  // handler to remove the same path.
  if (::mkdtemp(folder.data()) == nullptr)
    std::abort();
  ::setenv("TAVRO_REGISTRY_DIR", folder.c_str(), 1);
  std::atexit([] {
    // Removal failures at exit are dropped through the error_code overload instead of throwing.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const LocaleTable locales;
  XmlObjectPtr root = replyfuzz::parse(data, size);
  if (!root)
    return 0;
  ServiceContentPtr first;
  // Each registry reads the same root on its own, so a refusal by the first does not stop the
  // second.
  replyfuzz::guarded([&] { first = MessageReaderRegistry<ServiceContent>::read(root); });
  if (first)
    readDocument(*first);
  ServiceContent2Ptr second;
  replyfuzz::guarded([&] { second = MessageReaderRegistry<ServiceContent2>::read(root); });
  if (!second)
    return 0;
  readDocument(*second);
  for (const auto &product : second->getProducts()) {
    product->getType();
    product->getSapiId();
    int installed = product->probeInstalled();
    // With the registry empty, the probe must give -1 for a product with an empty type and 0 for
    // any other.
    if (installed != (product->getType().empty() ? -1 : 0))
      __builtin_trap();
  }
  return 0;
}
