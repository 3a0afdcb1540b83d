// A strict cursor over an XmlObject tree: each property of a level is read at
// most once, each child entered at most once, and a level can be checked for
// having been read completely.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tavro/common/xml_object.h"

namespace manager {

class XmlObjectReader {
public:
  // A null root throws std::runtime_error "error while parsing xml.".
  explicit XmlObjectReader(XmlObjectPtr root);

  // The current level's node name.
  const std::u16string &nodeName() const;

  // False for an absent property (nothing recorded); "PropertyReadTwice"
  // for a name already read at this level.
  bool tryReadProperty(const std::u16string &name, std::u16string &out);
  std::u16string readPropertyOr(const std::u16string &name, const std::u16string &fallback);
  // "PropertyReadTwice", or "PropertyNotFound" when absent.
  std::u16string readProperty(const std::u16string &name);

  // Enters the first child not yet entered with that name; false when none.
  bool enterChild(const std::u16string &name);
  // enterChild, or "ChildEnterFailure".
  void enterRequiredChild(const std::u16string &name);
  // Enters the first child not yet entered; false when all are.
  bool enterNextChild();

  // "PartialRead" unless every property of the level was read and every
  // child entered.
  void checkFullyRead() const;
  bool isFullyRead() const;
  // The first property of the level, in the node's order, that was not
  // read; empty when every one was.
  std::u16string firstUnreadProperty() const;
  // Leaves the current level, without and with the check.
  void leave();
  void leaveChecked();

  // Throws XmlObjectException (code, the current node, detail).
  [[noreturn]] void raiseError(const std::string &code, const std::u16string &detail) const;

private:
  struct Level {
    XmlObjectPtr node;
    std::set<std::u16string> namesRead;
    std::vector<bool> consumed;
    std::size_t cursor = 0;
  };
  Level &current() { return levels_.back(); }
  const Level &current() const { return levels_.back(); }
  void enter(std::size_t index);
  static void skipConsumedChildren(Level &level);

  std::vector<Level> levels_;
};

} // namespace manager
