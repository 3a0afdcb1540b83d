// The update reply's reader and accessors.
#include "tavro/products/service_update.h"

#include <stdexcept>

#include "reply_values.h"
#include "tavro/app/tray_baloon.h"
#include "tavro/common/text.h"

namespace manager {

namespace {

// Accessors of the other reply kind fail without a text.
void requireKind(bool isError, bool wanted) {
  // Calling an error accessor on a normal reply, or the reverse, throws with an empty text.
  if (isError != wanted)
    throw std::logic_error("");
}

} // namespace

const std::u16string &ServiceUpdate::getErrorMessage() const {
  requireKind(isError_, true);
  return errorMessage_;
}

std::int32_t ServiceUpdate::getErrorCode() const {
  requireKind(isError_, true);
  return errorCode_;
}

const std::u16string &ServiceUpdate::getMessage() const {
  requireKind(isError_, false);
  return message_;
}

// The converted text is stored back into message_, so later calls to getMessage also return it
// with "\n" in place of "<br/>".
std::u16string ServiceUpdate::getMessageText(bool convertBreaks) {
  requireKind(isError_, false);
  if (convertBreaks)
    message_ = replaceAll(message_, u"<br/>", u"\n");
  return message_;
}

// A linear search that returns the first product whose id matches, or null.
ServiceUpdateProductPtr ServiceUpdate::findProduct(const std::u16string &id) const {
  for (const ServiceUpdateProductPtr &product : products_)
    if (product->getId() == id)
      return product;
  return nullptr;
}

// A null pointer skips that output. The result depends on the title alone, so it is true even when
// the text is empty.
bool ServiceUpdate::getPopupMessage(std::u16string *title, std::u16string *text, std::u16string *linkName,
                                    std::u16string *link) const {
  if (title != nullptr)
    *title = popupTitle_;
  if (text != nullptr)
    *text = popupText_;
  if (linkName != nullptr)
    *linkName = popupLinkName_;
  if (link != nullptr)
    *link = popupLink_;
  return !popupTitle_.empty();
}

std::shared_ptr<TrayBaloon> ServiceUpdate::makePopupBalloon() const {
  // Title, text and link are required; an empty link name is still accepted.
  if (popupTitle_.empty() || popupText_.empty() || popupLink_.empty())
    return nullptr;
  return std::make_shared<TrayBaloon>(popupTitle_, popupText_, TrayBaloon::kIconInformation, popupLink_,
                                      popupLinkName_, false, 15);
}

ServiceUpdatePtr readServiceUpdate(XmlObjectReader &reader) {
  auto update = std::make_shared<ServiceUpdate>();
  // A root named "error" makes an error reply. Its "errno" is read strictly, so a non-numeric code
  // throws.
  if (reader.nodeName() == u"error") {
    update->isError_ = true;
    update->errorCode_ = strictInteger(reader.readProperty(u"errno"));
    update->errorMessage_ = reader.readProperty(u"errmessage");
    return update;
  }

  // The protocol value is read and discarded.
  reader.readProperty(u"protocol");
  reader.enterRequiredChild(u"products");
  // Vendor and integration are optional and stay empty when absent.
  reader.tryReadProperty(u"vendor", update->vendor_);
  reader.tryReadProperty(u"integration", update->integration_);
  while (reader.enterChild(u"prod")) {
    auto product = std::make_shared<ServiceUpdateProduct>();
    std::u16string id;
    // The id is only checked as an integer. The label becomes the product's id, and findProduct
    // matches against it.
    if (reader.tryReadProperty(u"id", id))
      strictInteger(id);
    product->id_ = reader.readProperty(u"label");
    product->version_.parse(reader.readProperty(u"version"));
    product->fileUrl_ = reader.readProperty(u"file");
    // Any nonzero strict integer marks a demo; a non-numeric value throws.
    product->demo_ = strictInteger(reader.readProperty(u"demo")) != 0;
    update->products_.push_back(std::move(product));
    reader.leave();
  }
  // Leaving "products" first is needed because "messages" and "popupmessages" are its siblings.
  reader.leave();

  // A text-only "message" is a property of "messages", not a child: only
  // one with an attribute carries the message.
  if (reader.enterChild(u"messages")) {
    // Only the first "message" child is read.
    if (reader.enterChild(u"message")) {
      update->message_ = reader.readProperty(u"Value");
      reader.leave();
    }
    reader.leave();
  }

  if (reader.enterChild(u"popupmessages")) {
    // Each popup field is optional; a missing one stays empty.
    if (reader.enterChild(u"message")) {
      reader.tryReadProperty(u"title", update->popupTitle_);
      reader.tryReadProperty(u"text", update->popupText_);
      reader.tryReadProperty(u"link", update->popupLink_);
      reader.tryReadProperty(u"linkname", update->popupLinkName_);
      reader.leave();
    }
    reader.leave();
  }
  return update;
}

} // namespace manager
