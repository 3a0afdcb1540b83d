// Fuzz target: bulletins through the ServiceBulletin registry, then every
// accessor of every message.
#include "reply_fuzz.h"
#include "tavro/products/message_registry.h"
#include "tavro/products/service_bulletin.h"

using namespace manager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const LocaleTable locales;
  XmlObjectPtr root = replyfuzz::parse(data, size);
  if (!root)
    return 0;
  ServiceBulletinPtr bulletin;
  // guarded swallows only the readers' documented exceptions and leaves bulletin null; any other
  // exception escapes and ends the run.
  replyfuzz::guarded([&] { bulletin = MessageReaderRegistry<ServiceBulletin>::read(root); });
  if (!bulletin)
    return 0;
  for (const ServiceBulletinMessagePtr &message : bulletin->messages) {
    // A type outside 1 to 4 traps, so the fuzzer reports the input as a crash.
    if (message->getType() < 1 || message->getType() > 4)
      __builtin_trap();
    // The results are discarded; the calls exist so a fault inside an accessor shows.
    message->getLanguageId();
    message->getTitle();
    message->getText();
    message->getUrl();
  }
  return 0;
}
