// The update query and the reading of its reply.
#include "profile_files.h"
#include "query_values.h"
#include "tavro/app/application_services.h"
#include "tavro/app/environment.h"
#include "tavro/common/xml_object.h"
#include "tavro/platform/text.h"
#include "tavro/products/message_registry.h"
#include "tavro/products/server_communicator.h"
#include "update_check_task.h"

namespace manager {

namespace {

// "&PROD-" + code + "-" + state + "=" + version (three parts).
std::u16string productParameter(const std::u16string &code, const TavroProduct &product) {
  // For example, code "VOICE_X" in state 1 at version 1.2.3 gives "&PROD-VOICE_X-1=1.2.3". The
  // code and version are escaped, while the state is written as plain decimal.
  return u"&PROD-" + escapeQueryValue(code) + u"-" +
         platform::utf8_to_utf16(std::to_string(product.getState())) + u"=" +
         escapeQueryValue(product.getVersion().toString(3));
}

// A reply may name a vendor and integration only as safe names: they reach
// file names and the launcher's command line.
bool hasSafeNames(const ServiceUpdate &reply) {
  // An empty vendor or integration passes. Each non-empty one must satisfy isSafeProfileName, or
  // readUpdateReply treats the whole reply as unusable.
  return (reply.getVendor().empty() || isSafeProfileName(reply.getVendor())) &&
         (reply.getIntegration().empty() || isSafeProfileName(reply.getIntegration()));
}

} // namespace

std::u16string buildUpdateQuery(const ProductList::Products &products, bool automatic,
                                const std::u16string &vendor, const std::u16string &integration) {
  // The base address is the phrase translated for the profile key. Every parameter added below
  // starts with '&'.
  std::u16string url = translate(u"Links.UpdateService", makeProfileKey(vendor, integration));
  // The vendor and integration are sent only as a pair, and only when both are non-empty.
  if (!vendor.empty() && !integration.empty())
    url += u"&vendor=" + escapeQueryValue(vendor) + u"&integration=" + escapeQueryValue(integration);
  url += u"&protocol=1.0";
  // The manager's own version always goes under this fixed code, which is why a listed
  // TAVRO_CENTER product is skipped in the loop.
  url += u"&PROD-TAVRO_CENTER-2=" + escapeQueryValue(getApplicationVersion().toString(3));
  std::u16string player;
  Version playerVersion(0, 0, 0, 0);
  for (const TavroProduct *product : products) {
    const std::u16string &code = product->getUpdateCode();
    if (code == u"TAVRO_CENTER")
      continue;
    std::u16string sent = code;
    // For example, "VOICE_BRENA2" is sent as "VOICE_BRENA". Only VOICE_ codes lose a final '2'.
    if (sent.starts_with(u"VOICE_") && sent.ends_with(u'2'))
      sent.pop_back();
    std::u16string parameter = productParameter(sent, *product);
    // Only the newest player is reported apart; older ones go in place.
    if (code == u"TAVRO_PLAYER" && product->getVersion() > playerVersion) {
      playerVersion = product->getVersion();
      player = std::move(parameter);
      continue;
    }
    url += parameter;
  }
  // The held player parameter comes last, after every other product; it is empty when no player
  // was listed.
  url += player;
  url += automatic ? u"&AU=1" : u"&AU=0";
  DiagnosticMode::showExtended(url.c_str(), 1);
  return url;
}

int readUpdateReply(const std::string &bytes, ServiceUpdatePtr &reply) {
  // Clearing the reply first means every unusable result leaves it null.
  reply.reset();
  if (bytes.empty())
    return ServerCommunicator::kUnusableReply;
  try {
    // A malformed document throws and is caught below as an unusable reply.
    XmlObjectPtr root = parseXmlObject(MemoryView(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    ServiceUpdatePtr read = MessageReaderRegistry<ServiceUpdate>::read(root);
    // A reader that yields nothing, or a reply with unsafe names, is rejected before reply is set.
    if (!read || !hasSafeNames(*read))
      return ServerCommunicator::kUnusableReply;
    reply = read;
  } catch (const std::exception &) {
    return ServerCommunicator::kUnusableReply;
  }
  // An error reply is still handed out through reply, alongside kErrorReply.
  if (reply->isError())
    return ServerCommunicator::kErrorReply;
  return reply->hasOfferedProducts() ? ServerCommunicator::kUpdatesOffered : ServerCommunicator::kNoUpdates;
}

void ProductUpdateCheckTask::start(bool automatic, const std::u16string &vendor,
                                   const std::u16string &integration, const TransferLimits &limits) {
  // The lock is recursive because finished fires with it held, so a handler on that thread can
  // call getResult without deadlocking.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  download_ = FileDownloadTask::create();
  download_->setUserAgent(getUserAgent());
  ProductList::Products products;
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  // With no services or no list for the profile, the query carries only the manager's own version.
  if (ProductList *list =
          services != nullptr ? services->getProductList(makeProfileKey(vendor, integration)) : nullptr)
    products = list->getProductsForQuery();
  download_->setUrl(buildUpdateQuery(products, automatic, vendor, integration));
  download_->setLimits(limits);
  // track_foreign on weak_from_this ties the slot to this task's lifetime, so the task must be
  // owned by a shared_ptr.
  download_->finished.connect(FileDownloadTask::FinishedSlot([this](FileDownloadTask &task) {
                                onReplyDownloaded(task);
                              }).track_foreign(weak_from_this()));
  // The handler is connected before the transfer starts, so even a quick finish reaches
  // onReplyDownloaded.
  download_->startToMemory();
}

void ProductUpdateCheckTask::getResult(int &result, ServiceUpdatePtr &reply) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  result = result_;
  reply = reply_;
}

void ProductUpdateCheckTask::onReplyDownloaded(FileDownloadTask &task) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (task.getResult() != FileDownloadTask::kSucceeded) {
    result_ = ServerCommunicator::kTransferFailed;
  } else {
    SharedBuffer data = task.getData();
    // The shared buffer is copied into a string, which is what readUpdateReply takes.
    std::string bytes(reinterpret_cast<const char *>(data.data()), data.size());
    if (DiagnosticMode::isExtended())
      DiagnosticMode::showExtended(platform::utf8_to_utf16(bytes).c_str(), 0);
    result_ = readUpdateReply(bytes, reply_);
  }
  // Fired only after result_ and, on success, reply_ are set, and while the lock is still held.
  finished();
}

} // namespace manager
