// Fuzz target: update contract files through the UpdateContract registry
// and the loader's direct call; every contract read is written, printed,
// parsed and read again, and must come back with the same entries.
#include "reply_fuzz.h"
#include "tavro/common/text.h"
#include "tavro/products/message_registry.h"
#include "tavro/products/update_contract.h"

using namespace manager;

namespace {

// Entries are compared pairwise in order on six fields. The size is checked first, so indexing b
// stays in range.
bool sameEntries(const UpdateContract &a, const UpdateContract &b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const UpdateContractProduct &x = *a.entries()[i];
    const UpdateContractProduct &y = *b.entries()[i];
    if (x.isApprovedForDownload() != y.isApprovedForDownload() || x.isDownloaded() != y.isDownloaded() ||
        x.getName() != y.getName() || x.getVersion() != y.getVersion() ||
        x.getSourceUrl() != y.getSourceUrl() || x.getDestinationFilePath() != y.getDestinationFilePath())
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  XmlObjectPtr root = replyfuzz::parse(data, size);
  if (!root)
    return 0;
  UpdateContractPtr registered;
  // The registry's reading may stay null while the direct one succeeds; they are compared only
  // when both return.
  replyfuzz::guarded([&] { registered = MessageReaderRegistry<UpdateContract>::read(root); });
  UpdateContractPtr contract;
  replyfuzz::guarded([&] {
    XmlObjectReader reader(root);
    contract = readUpdateContract(reader);
  });
  if (!contract)
    return 0;
  // The registry and the loader's direct call must agree on every entry.
  if (registered && !sameEntries(*registered, *contract))
    __builtin_trap();

  // Round trip: the contract is written back to a tree, printed, narrowed to UTF-8 and parsed
  // again.
  std::string printed = toNarrowString(writeUpdateContract(*contract)->toXml(), TextEncoding::Utf8);
  XmlObjectPtr again =
      replyfuzz::parse(reinterpret_cast<const std::uint8_t *>(printed.data()), printed.size());
  // Text printed from an accepted contract must always parse.
  if (!again)
    __builtin_trap();
  XmlObjectReader reader(again);
  // This read is unguarded, so any exception ends the run, and a null result would also fault.
  if (!sameEntries(*contract, *readUpdateContract(reader)))
    __builtin_trap();
  // Each entry must be found by its own name; with duplicate names any match counts.
  for (const UpdateContractProductPtr &entry : *contract)
    if (contract->findProduct(entry->getName()) == nullptr)
      __builtin_trap();
  return 0;
}
