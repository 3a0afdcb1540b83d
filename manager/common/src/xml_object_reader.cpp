// The strict tree cursor.
#include "tavro/common/xml_object_reader.h"

#include <stdexcept>

namespace manager {

// The root level starts with no properties read, one consumed flag per child, all false, and the
// cursor at 0.
XmlObjectReader::XmlObjectReader(XmlObjectPtr root) {
  if (!root)
    throw std::runtime_error("error while parsing xml.");
  levels_.push_back({root, {}, std::vector<bool>(root->childCount(), false), 0});
}

const std::u16string &XmlObjectReader::nodeName() const { return current().node->name(); }

// Only names that were found are recorded, so a missing property may be tried again, but a found
// one read twice raises PropertyReadTwice.
bool XmlObjectReader::tryReadProperty(const std::u16string &name, std::u16string &out) {
  Level &level = current();
  if (level.namesRead.count(name) != 0)
    raiseError("PropertyReadTwice", name);
  if (!level.node->tryGetProperty(name, out))
    return false;
  level.namesRead.insert(name);
  return true;
}

std::u16string XmlObjectReader::readPropertyOr(const std::u16string &name, const std::u16string &fallback) {
  std::u16string value;
  return tryReadProperty(name, value) ? value : fallback;
}

// getProperty throws PropertyNotFound for a missing name, so nothing is recorded then.
std::u16string XmlObjectReader::readProperty(const std::u16string &name) {
  Level &level = current();
  if (level.namesRead.count(name) != 0)
    raiseError("PropertyReadTwice", name);
  std::u16string value = level.node->getProperty(name);
  level.namesRead.insert(name);
  return value;
}

// Marks the child consumed and moves the cursor past the consumed prefix before pushing the
// child's own level.
void XmlObjectReader::enter(std::size_t index) {
  Level &level = current();
  level.consumed[index] = true;
  skipConsumedChildren(level);
  XmlObjectPtr child = level.node->child(index);
  std::size_t n = child->childCount();
  levels_.push_back({std::move(child), {}, std::vector<bool>(n, false), 0});
}

// Searches from the cursor for the first unconsumed child with this name. Children with the same
// name are therefore entered in document order, each only once, which is what the while loops of
// load rely on.
bool XmlObjectReader::enterChild(const std::u16string &name) {
  Level &level = current();
  for (std::size_t i = level.cursor; i < level.consumed.size(); ++i) {
    if (level.consumed[i] || level.node->child(i)->name() != name)
      continue;
    enter(i);
    return true;
  }
  return false;
}

void XmlObjectReader::enterRequiredChild(const std::u16string &name) {
  if (!enterChild(name))
    raiseError("ChildEnterFailure", u"");
}

// Enters the first unconsumed child in document order, or returns false when none is left.
bool XmlObjectReader::enterNextChild() {
  Level &level = current();
  skipConsumedChildren(level);
  if (level.cursor == level.consumed.size())
    return false;
  enter(level.cursor);
  return true;
}

void XmlObjectReader::skipConsumedChildren(Level &level) {
  while (level.cursor < level.consumed.size() && level.consumed[level.cursor])
    ++level.cursor;
}

// The cursor reaches the end only when every child has been consumed. namesRead holds only names
// found on the node, so its size counts the properties read.
bool XmlObjectReader::isFullyRead() const {
  const Level &level = current();
  return level.namesRead.size() >= level.node->propertyCount() && level.cursor >= level.node->childCount();
}

std::u16string XmlObjectReader::firstUnreadProperty() const {
  const Level &level = current();
  for (const auto &[name, value] : level.node->properties())
    if (!level.namesRead.contains(name))
      return name;
  return {};
}

void XmlObjectReader::checkFullyRead() const {
  if (!isFullyRead())
    raiseError("PartialRead", u"");
}

// Does not check what was read; leaveChecked does.
void XmlObjectReader::leave() {
  // The root level stays until the reader goes.
  if (levels_.size() > 1)
    levels_.pop_back();
}

void XmlObjectReader::leaveChecked() {
  checkFullyRead();
  leave();
}

// The current node is attached to the exception as its context.
void XmlObjectReader::raiseError(const std::string &code, const std::u16string &detail) const {
  throw XmlObjectException(code, levels_.empty() ? XmlObjectPtr() : current().node, detail);
}

} // namespace manager
