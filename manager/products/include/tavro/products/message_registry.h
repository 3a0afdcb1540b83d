// The service message registries: one per record type, mapping a
// document's root element name (compared exactly) to the reader that turns
// the document into that record. The readers of this module register
// themselves during static initialisation; afterwards the maps are only
// read, from any thread.
//
// Registered: "messages" -> ServiceBulletin, "content" -> ServiceContent and
// ServiceContent2, "update" and "error" -> ServiceUpdate, "UpdateContract"
// -> UpdateContract.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "tavro/common/xml_object_reader.h"

namespace manager {

template <typename T> class MessageReaderRegistry {
public:
  // Reads the document whose root is the reader's current level.
  using Reader = std::shared_ptr<T> (*)(XmlObjectReader &reader);

  // Adds the pair; a name already present keeps its reader.
  static void registerReader(const std::u16string &rootName, Reader reader) {
    readers().emplace(rootName, reader);
  }

  // The record of the reader registered for the current level's name.
  // std::runtime_error "XML object reader not found." when there is none;
  // the reader's own exceptions pass unchanged.
  static std::shared_ptr<T> read(XmlObjectReader &reader) {
    const auto &map = readers();
    auto it = map.find(reader.nodeName());
    if (it == map.end())
      throw std::runtime_error("XML object reader not found.");
    return it->second(reader);
  }

  // As above on a reader over the root; a null root (bytes that did not
  // parse) throws std::runtime_error "error while parsing xml.".
  static std::shared_ptr<T> read(const XmlObjectPtr &root) {
    XmlObjectReader reader(root);
    return read(reader);
  }

private:
  // The map, made at its first use (the first registration) and destroyed
  // at exit. Defined beside the registrations, so that every program that
  // reads through a registry also links them.
  static std::map<std::u16string, Reader> &readers();
};

class ServiceBulletin;
class ServiceContent;
class ServiceContent2;
class ServiceUpdate;
class UpdateContract;

extern template class MessageReaderRegistry<ServiceBulletin>;
extern template class MessageReaderRegistry<ServiceContent>;
extern template class MessageReaderRegistry<ServiceContent2>;
extern template class MessageReaderRegistry<ServiceUpdate>;
extern template class MessageReaderRegistry<UpdateContract>;

} // namespace manager
