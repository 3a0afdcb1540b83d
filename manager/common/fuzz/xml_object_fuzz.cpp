// Fuzz target: documents as the XML object layer reads them. Each tree is
// walked level by level with the strict reader, printed, and the print is
// parsed again: it must give the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavro/common/text.h"
#include "tavro/common/xml_object_reader.h"

using namespace manager;

namespace {

// Reads every property and enters every child, level by level; every level
// is then complete.
void readAll(const XmlObjectPtr &node, XmlObjectReader &reader) {
  for (const auto &entry : node->properties())
    reader.readProperty(entry.first);
  for (std::size_t i = 0; i < node->childCount(); ++i) {
    if (!reader.enterNextChild())
      std::abort();
    readAll(node->child(i), reader);
    reader.leaveChecked();
  }
  reader.checkFullyRead();
}

bool sameTree(const XmlObjectPtr &a, const XmlObjectPtr &b) {
  if (a->name() != b->name() || a->properties() != b->properties() || a->childCount() != b->childCount())
    return false;
  for (std::size_t i = 0; i < a->childCount(); ++i)
    if (!sameTree(a->child(i), b->child(i)))
      return false;
  return true;
}

// Whether every property name can be written as an attribute name (a key
// cut from a leaf element such as "a.1" under "a" cannot).
bool namesPrintable(const XmlObjectPtr &n) {
  for (const auto &entry : n->properties()) {
    char16_t c = entry.first.empty() ? u'\0' : entry.first[0];
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80))
      return false;
  }
  for (std::size_t i = 0; i < n->childCount(); ++i)
    if (!namesPrintable(n->child(i)))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::shared_ptr<XmlParseResult> result;
  XmlObjectPtr root = parseXmlObject(MemoryView(data, static_cast<std::uint32_t>(size)), &result);
  if (!result || result->success != (root != nullptr))
    std::abort();
  if (!root)
    return 0;
  {
    XmlObjectReader reader(root);
    readAll(root, reader);
  }
  std::string printed = toNarrowString(root->toXml(), TextEncoding::Utf8);
  XmlObjectPtr again = parseXmlObject(MemoryView::fromString(printed));
  if (again ? !sameTree(root, again) : namesPrintable(root))
    std::abort();
  return 0;
}
