// The update contract's operations and its XML form.
#include "tavro/products/update_contract.h"

#include <algorithm>
#include <stdexcept>

#include "tavro/common/text.h"
#include "tavro/products/service_update.h"

namespace manager {

namespace {

// The capitalised form written here is read back by parseBool, which ignores case.
const char16_t *boolText(bool value) { return value ? u"True" : u"False"; }

// Accepts "true", "1" or "yes" and "false", "0" or "no" in any ASCII case. Anything else, the
// empty text included, throws, which aborts readUpdateContract.
bool parseBool(const std::u16string &text) {
  for (const char16_t *yes : {u"true", u"1", u"yes"})
    if (equalsIgnoringAsciiCase(text, yes))
      return true;
  for (const char16_t *no : {u"false", u"0", u"no"})
    if (equalsIgnoringAsciiCase(text, no))
      return false;
  throw std::runtime_error("Unrecognizable bool value.");
}

} // namespace

UpdateContractProduct::UpdateContractProduct(bool approved, bool downloaded, std::u16string name,
                                             const Version &version, std::u16string sourceUrl,
                                             std::u16string destinationFilePath)
    : approved_(approved), downloaded_(downloaded), name_(std::move(name)), version_(version),
      sourceUrl_(std::move(sourceUrl)), destinationFilePath_(std::move(destinationFilePath)) {}

UpdateContractProductPtr UpdateContract::findProduct(const std::u16string &name) const {
  // A linear scan that returns the first entry with this name, or null when there is none.
  for (const UpdateContractProductPtr &entry : entries_)
    if (entry->getName() == name)
      return entry;
  return nullptr;
}

UpdateContractProductPtr UpdateContract::addOffer(const ServiceUpdateProduct &offer, bool approved) {
  if (UpdateContractProductPtr entry = findProduct(offer.getId())) {
    // With version 1.2 kept, an offer of 1.2 or 1.1 only updates the approval and keeps the
    // downloaded flag and path. An offer of 1.3 replaces the entry.
    if (entry->getVersion() >= offer.getVersion()) {
      entry->setApprovedForDownload(approved);
      return entry;
    }
    remove(entry);
  }
  // A new entry starts as not downloaded, with an empty destination path, and is appended at the
  // end.
  auto entry = std::make_shared<UpdateContractProduct>(approved, false, offer.getId(), offer.getVersion(),
                                                       offer.getFileUrl(), u"");
  entries_.push_back(entry);
  return entry;
}

void UpdateContract::remove(const UpdateContractProductPtr &entry) {
  // A copy: the argument may be one of the elements erased.
  UpdateContractProductPtr target = entry;
  // Every element equal to this pointer is erased.
  std::erase(entries_, target);
}

XmlObjectPtr writeUpdateContract(const UpdateContract &contract) {
  XmlObjectPtr root = XmlObject::create(u"UpdateContract");
  for (const UpdateContractProductPtr &entry : contract) {
    XmlObjectPtr product = root->addChild(u"Product");
    product->setProperty(u"IsApprovedForDownload", boolText(entry->isApprovedForDownload()));
    product->setProperty(u"IsDownloaded", boolText(entry->isDownloaded()));
    product->setProperty(u"ProductName", entry->getName());
    // All four parts: a package whose version differs only in its fourth
    // part is still recognised after a restart.
    product->setProperty(u"ProductVersion", entry->getVersion().toString(4));
    product->setProperty(u"SourceUrl", entry->getSourceUrl());
    product->setProperty(u"DestinationFilePath", entry->getDestinationFilePath());
  }
  return root;
}

UpdateContractPtr readUpdateContract(XmlObjectReader &reader) {
  auto contract = std::make_shared<UpdateContract>();
  while (reader.enterChild(u"Product")) {
    Version version;
    version.parse(reader.readProperty(u"ProductVersion"));
    bool downloaded = parseBool(reader.readProperty(u"IsDownloaded"));
    bool approved = parseBool(reader.readProperty(u"IsApprovedForDownload"));
    std::u16string path = reader.readProperty(u"DestinationFilePath");
    std::u16string url = reader.readProperty(u"SourceUrl");
    std::u16string name = reader.readProperty(u"ProductName");
    // Entries keep document order. Unlike addOffer, duplicate names are not merged here.
    contract->entries_.push_back(std::make_shared<UpdateContractProduct>(
        approved, downloaded, std::move(name), version, std::move(url), std::move(path)));
    reader.leaveChecked();
  }
  reader.checkFullyRead();
  return contract;
}

} // namespace manager
