// The bulletin reader.
#include "tavro/products/service_bulletin.h"

#include "reply_values.h"

namespace manager {

ServiceBulletinPtr readServiceBulletin(XmlObjectReader &reader) {
  auto bulletin = std::make_shared<ServiceBulletin>();
  // The protocol value is read and discarded.
  reader.readProperty(u"protocol");
  while (reader.enterChild(u"message")) {
    auto message = std::make_shared<ServiceBulletinMessage>();
    // The id is parsed only as a check: a missing one defaults to "-1", and a non-integer throws
    // and ends the whole bulletin.
    strictInteger(reader.readPropertyOr(u"id", u"-1"));
    std::int32_t type = strictInteger(reader.readProperty(u"message_type"));
    // Types outside 1 to 4 become 1, so 7 gives 1. A non-integer type throws.
    message->messageType_ = type >= 1 && type <= 4 ? type : 1;
    message->languageId_ = languageIdOf(reader.readProperty(u"lang"));
    message->title_ = reader.readProperty(u"title");
    message->text_ = reader.readProperty(u"text");
    message->url_ = reader.readProperty(u"url");
    bulletin->messages.push_back(std::move(message));
    reader.leave();
  }
  return bulletin;
}

} // namespace manager
