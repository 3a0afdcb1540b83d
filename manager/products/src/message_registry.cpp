// The registries' maps and the registrations of this module's readers.
// Everything that reads through a registry refers to its map here, so the
// registrations below are linked into every such program.
#include "tavro/products/message_registry.h"

#include "tavro/products/service_bulletin.h"
#include "tavro/products/service_content.h"
#include "tavro/products/service_update.h"
#include "tavro/products/update_contract.h"

namespace manager {

template <typename T>
std::map<std::u16string, typename MessageReaderRegistry<T>::Reader> &MessageReaderRegistry<T>::readers() {
  static std::map<std::u16string, Reader> map;
  return map;
}

template class MessageReaderRegistry<ServiceBulletin>;
template class MessageReaderRegistry<ServiceContent>;
template class MessageReaderRegistry<ServiceContent2>;
template class MessageReaderRegistry<ServiceUpdate>;
template class MessageReaderRegistry<UpdateContract>;

namespace {

// Made during static initialisation, in this order, before any other
// thread exists.
const bool kRegistered = [] {
  MessageReaderRegistry<ServiceBulletin>::registerReader(u"messages", readServiceBulletin);
  MessageReaderRegistry<ServiceContent>::registerReader(u"content", readServiceContent);
  MessageReaderRegistry<ServiceContent2>::registerReader(u"content", readServiceContent2);
  MessageReaderRegistry<ServiceUpdate>::registerReader(u"update", readServiceUpdate);
  MessageReaderRegistry<ServiceUpdate>::registerReader(u"error", readServiceUpdate);
  MessageReaderRegistry<UpdateContract>::registerReader(u"UpdateContract", readUpdateContract);
  return true;
}();

} // namespace

} // namespace manager
