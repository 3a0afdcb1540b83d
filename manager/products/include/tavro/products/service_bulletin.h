// Server bulletins ("messages"): short messages from the maker's services,
// each with a kind, a language, a title, a text and a link, kept exactly as
// sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/common/xml_object_reader.h"

namespace manager {

class ServiceBulletin;

class ServiceBulletinMessage {
public:
  // 1 to 4; any other kind the service sent reads as 1.
  std::int32_t getType() const { return messageType_; }
  std::uint16_t getLanguageId() const { return languageId_; }
  const std::u16string &getTitle() const { return title_; }
  const std::u16string &getText() const { return text_; }
  const std::u16string &getUrl() const { return url_; }

private:
  friend std::shared_ptr<ServiceBulletin> readServiceBulletin(XmlObjectReader &reader);
  std::int32_t messageType_ = 1;
  std::uint16_t languageId_ = 0;
  std::u16string title_;
  std::u16string text_;
  std::u16string url_;
};

using ServiceBulletinMessagePtr = std::shared_ptr<ServiceBulletinMessage>;

// The messages in document order.
class ServiceBulletin {
public:
  std::vector<ServiceBulletinMessagePtr> messages;
};

using ServiceBulletinPtr = std::shared_ptr<ServiceBulletin>;

// Reads a "messages" document whose root is the reader's current level.
// Throws, and returns nothing, on: a missing "protocol", "message_type",
// "lang", "title", "text" or "url" (XmlObjectException "PropertyNotFound"),
// a non-integer "id" or "message_type" (boost::bad_lexical_cast), a language
// the process's locale table does not know (LocaleException).
ServiceBulletinPtr readServiceBulletin(XmlObjectReader &reader);

} // namespace manager
