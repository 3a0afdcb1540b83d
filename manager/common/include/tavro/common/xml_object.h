// The manager's XML object tree: named nodes with text properties and
// ordered children, read from and written to XML with fixed rules in both
// directions, so a tree written by toXml parses back to the same tree.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/common/memory.h"

namespace manager {

class XmlObject;
void intrusive_ptr_add_ref(XmlObject *node);
void intrusive_ptr_release(XmlObject *node);
// A counted reference to a node.
using XmlObjectPtr = boost::intrusive_ptr<XmlObject>;

// One node. Nodes come from one process-wide pool and live as long as any
// counted reference; a parent owns its children.
class XmlObject {
public:
  // A new root node.
  static XmlObjectPtr create(const std::u16string &name);
  // A new node appended to this node's children.
  XmlObjectPtr addChild(const std::u16string &name);

  const std::u16string &name() const { return name_; }
  // The parent, or null for a root; not a counted reference.
  XmlObject *parent() const { return parent_; }
  std::size_t childCount() const { return children_.size(); }
  // The child at index (below childCount).
  XmlObjectPtr child(std::size_t index) const { return children_.at(index); }

  std::size_t propertyCount() const { return properties_.size(); }
  // Properties in ascending order of their UTF-16 code units.
  const std::map<std::u16string, std::u16string> &properties() const { return properties_; }
  bool hasProperty(const std::u16string &name) const;
  // Copies the value when the property exists; out is unchanged otherwise.
  bool tryGetProperty(const std::u16string &name, std::u16string &out) const;
  // The value; XmlObjectException "PropertyNotFound" (this node, the name)
  // when absent.
  const std::u16string &getProperty(const std::u16string &name) const;
  // True when the name was new; an existing value is replaced only with
  // overwrite set (and the result is false either way).
  bool insertProperty(const std::u16string &name, const std::u16string &value, bool overwrite);
  bool setProperty(const std::u16string &name, const std::u16string &value) {
    return insertProperty(name, value, true);
  }

  // The subtree as XML text: each node an element, each property an
  // attribute, four blanks of indentation per level. A name or value whose
  // first character is zero throws std::runtime_error "Conversion failed.".
  std::u16string toXml() const;

  void addRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the node (and drops its children) at the last reference.
  void release();

  XmlObject(const XmlObject &) = delete;
  XmlObject &operator=(const XmlObject &) = delete;

private:
  explicit XmlObject(const std::u16string &name) : name_(name) {}
  ~XmlObject() = default;

  std::atomic<std::int32_t> count_{0};
  XmlObject *parent_ = nullptr;
  std::u16string name_;
  std::map<std::u16string, std::u16string> properties_;
  std::vector<XmlObjectPtr> children_;
};

// The outcome of a parse; row and column are 1-based, -1 when no position
// applies.
struct XmlParseResult {
  bool success = true;
  std::u16string message;
  std::int32_t row = -1;
  std::int32_t column = -1;
};

// Errors inside a well-formed document; what() is "Exception.Runtime.Xml."
// followed by the code.
class XmlException : public std::runtime_error {
public:
  explicit XmlException(const std::string &code)
      : std::runtime_error("Exception.Runtime.Xml." + code), code_(code) {}
  const std::string &code() const { return code_; }

private:
  std::string code_;
};

// An error about one node: what() is "Exception.Runtime.Xml.Object." followed
// by the code; keeps the node (null when none) and a detail text.
class XmlObjectException : public XmlException {
public:
  XmlObjectException(const std::string &code, XmlObjectPtr node, std::u16string detail)
      : XmlException("Object." + code), objectCode_(code), node_(std::move(node)),
        detail_(std::move(detail)) {}
  const std::string &objectCode() const { return objectCode_; }
  const XmlObjectPtr &node() const { return node_; }
  const std::u16string &detail() const { return detail_; }

private:
  std::string objectCode_;
  XmlObjectPtr node_;
  std::u16string detail_;
};

// The deepest element nesting a document may have.
constexpr int kMaxXmlNesting = 256;

// Parses a document into a tree; null when it is malformed (never throws for
// bad input). When result is given it receives the outcome: TinyXML's error
// and position, "NoRootNode", "RootToPropertyTranslationImpossible",
// "PropertyNotUnique", "Invalid characters detected." (a name, value or text
// that is not valid UTF-8) or "NestingTooDeep" (elements nested deeper than
// kMaxXmlNesting, refused before parsing).
XmlObjectPtr parseXmlObject(MemoryView bytes, std::shared_ptr<XmlParseResult> *result = nullptr);

} // namespace manager
