// Fuzz target: update service replies through the ServiceUpdate registry,
// then every accessor of the record; and the update check's reading of the
// same bytes.
#include "profile_files.h"
#include "reply_fuzz.h"
#include "tavro/app/tray_baloon.h"
#include "tavro/products/message_registry.h"
#include "tavro/products/server_communicator.h"
#include "tavro/products/service_update.h"
#include "update_check_task.h"

using namespace manager;

namespace {

// The check never keeps a reply whose vendor or integration could reach a
// file name or the launcher unchecked.
void checkResult(const std::uint8_t *data, std::size_t size) {
  ServiceUpdatePtr reply;
  int result = readUpdateReply(std::string(reinterpret_cast<const char *>(data), size), reply);
  if (result < ServerCommunicator::kUnusableReply || result > ServerCommunicator::kUpdatesOffered ||
      (reply == nullptr) != (result == ServerCommunicator::kUnusableReply))
    __builtin_trap();
  if (reply != nullptr && ((!reply->getVendor().empty() && !isSafeProfileName(reply->getVendor())) ||
                           (!reply->getIntegration().empty() && !isSafeProfileName(reply->getIntegration()))))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkResult(data, size);
  XmlObjectPtr root = replyfuzz::parse(data, size);
  if (!root)
    return 0;
  ServiceUpdatePtr update;
  replyfuzz::guarded([&] { update = MessageReaderRegistry<ServiceUpdate>::read(root); });
  if (!update)
    return 0;
  if (update->isError()) {
    update->getErrorCode();
    update->getErrorMessage();
  } else {
    update->getMessage();
    update->getMessageText(true);
  }
  for (const ServiceUpdateProductPtr &product : update->getProducts()) {
    if (update->findProduct(product->getId()) == nullptr)
      __builtin_trap();
    product->getVersion().toString(4);
    product->getFileUrl();
    product->setSize(product->getSize() - 1);
  }
  update->hasOfferedProducts();
  update->hasVendorAndIntegration();
  std::u16string title, text, linkName, link;
  bool popup = update->getPopupMessage(&title, &text, &linkName, &link);
  std::shared_ptr<TrayBaloon> balloon = update->makePopupBalloon();
  if (balloon != nullptr && (!popup || balloon->title != title || balloon->link != link))
    __builtin_trap();
  return 0;
}
