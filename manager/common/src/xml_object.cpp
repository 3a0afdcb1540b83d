// The XML object tree: pooled nodes, the element-to-node and node-to-element
// rules, and the nesting guard that runs before TinyXML.
#include "tavro/common/xml_object.h"

#include <boost/pool/singleton_pool.hpp>
#include <new>
#include <string_view>
#include <tinyxml.h>

#include "tavro/common/text.h"
#include "tavro/platform/text.h"
#include "tinyxml_input.h"

namespace manager {
namespace {

struct XmlObjectPoolTag {};
// Node blocks: the first chunk holds 64 nodes, each further one twice as many.
using NodePool =
    boost::singleton_pool<XmlObjectPoolTag, sizeof(XmlObject), boost::default_user_allocator_new_delete,
                          boost::details::pool::default_mutex, 64, 0>;

const char16_t kInvalidCharacters[] = u"Invalid characters detected.";

// TinyXML's positions are 1-based with 0 for "none".
std::int32_t position(int tinyValue) { return tinyValue > 0 ? tinyValue : -1; }

// Strict UTF-8 decoding of a TinyXML string, cut at a zero byte as the
// system's converter does; false for bytes that are not UTF-8 (and for a
// text that a zero byte leaves empty).
bool decode(const std::string &utf8, std::u16string &out) {
  std::string_view text(utf8);
  text = text.substr(0, text.find('\0'));
  if (text.empty()) {
    out.clear();
    return utf8.empty();
  }
  return platform::utf8_to_utf16_strict(text, out);
}

class Skipper {
public:
  explicit Skipper(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  bool startsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
  char peek() const { return text_[pos_]; }
  void advance(std::size_t n = 1) {
    for (; n > 0 && pos_ < text_.size(); --n, ++pos_) {
      if (text_[pos_] == '\n') {
        ++row_;
        column_ = 1;
      } else {
        ++column_;
      }
    }
  }
  // Moves past the next end marker (or to the end of the text).
  void skipPast(std::string_view end) {
    std::size_t at = text_.find(end, pos_);
    advance(at == std::string_view::npos ? text_.size() - pos_ : at - pos_ + end.size());
  }
  int row() const { return row_; }
  int column() const { return column_; }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int row_ = 1;
  int column_ = 1;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Reads one start tag from just after its "<", skipping quoted attribute
// values the way TinyXML reads them; true when the tag ends in "/>".
bool skipStartTag(Skipper &s) {
  bool afterEquals = false;
  while (!s.atEnd()) {
    char c = s.peek();
    if (afterEquals && (c == '"' || c == '\'')) {
      s.advance();
      s.skipPast(std::string_view(&c, 1));
      afterEquals = false;
      continue;
    }
    if (c == '>') {
      s.advance();
      return false;
    }
    if (c == '/' && s.startsWith("/>")) {
      s.advance(2);
      return true;
    }
    if (c == '=')
      afterEquals = true;
    else if (!isSpace(c))
      afterEquals = false;
    s.advance();
  }
  return true;
}

// Whether an element lies nested deeper than the limit; row and column
// receive the position of its "<". Comments, CDATA sections, declarations,
// processing instructions and quoted values are passed over as TinyXML
// passes over them; where the two could disagree the scan skips less, so it
// may count too deep but never too shallow.
bool nestedTooDeep(std::string_view text, int limit, int &row, int &column) {
  Skipper s(text);
  int depth = 0;
  while (!s.atEnd()) {
    if (s.peek() != '<') {
      s.advance();
      continue;
    }
    if (s.startsWith("<!--")) {
      s.skipPast("-->");
    } else if (s.startsWith("<![CDATA[")) {
      s.skipPast("]]>");
    } else if (s.startsWith("<!") || s.startsWith("<?")) {
      s.skipPast(">");
    } else if (s.startsWith("</")) {
      if (depth > 0)
        --depth;
      s.skipPast(">");
    } else {
      int r = s.row();
      int c = s.column();
      s.advance();
      if (s.atEnd() || !isNameStart(s.peek()))
        continue;
      if (skipStartTag(s))
        continue;
      if (++depth > limit) {
        row = r;
        column = c;
        return true;
      }
    }
  }
  return false;
}

class Converter {
public:
  explicit Converter(XmlParseResult &result) : result_(result) {}

  // Converts element e under parent (null for the root); false with the
  // result filled in on failure.
  bool convert(const TiXmlElement &e, XmlObject *parent, XmlObjectPtr &root) {
    std::u16string name;
    std::u16string text;
    if (!decode(e.ValueStr(), name))
      return fail(kInvalidCharacters, e);
    const TiXmlNode *first = e.FirstChild();
    if (first != nullptr && first->ToText() != nullptr && !decode(first->ValueStr(), text))
      return fail(kInvalidCharacters, e);

    if (e.FirstAttribute() == nullptr && e.FirstChildElement() == nullptr && !text.empty()) {
      if (parent == nullptr)
        return fail(u"RootToPropertyTranslationImpossible", e);
      std::u16string key = name;
      const std::u16string &prefix = parent->name();
      if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
          key[prefix.size()] == u'.')
        key.erase(0, prefix.size() + 1);
      if (!parent->insertProperty(key, text, false))
        return fail(u"PropertyNotUnique", e);
      return true;
    }

    XmlObjectPtr node = parent == nullptr ? XmlObject::create(name) : parent->addChild(name);
    if (parent == nullptr)
      root = node;
    if (!text.empty())
      node->insertProperty(u"Value", text, false);
    for (const TiXmlAttribute *a = e.FirstAttribute(); a != nullptr; a = a->Next()) {
      std::u16string key;
      std::u16string value;
      if (!decode(a->NameTStr(), key) || !decode(a->ValueStr(), value))
        return fail(kInvalidCharacters, *a);
      if (!node->insertProperty(key, value, false))
        return fail(u"PropertyNotUnique", *a);
    }
    for (const TiXmlElement *c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
      if (!convert(*c, node.get(), root))
        return false;
    return true;
  }

private:
  bool fail(const char16_t *message, const TiXmlBase &where) {
    result_ = {false, message, position(where.Row()), position(where.Column())};
    return false;
  }

  XmlParseResult &result_;
};

// Builds the TinyXML element of a node and its subtree.
TiXmlElement *toElement(const XmlObject &node) {
  auto element = std::make_unique<TiXmlElement>(toNarrowString(node.name(), TextEncoding::Utf8));
  for (std::size_t i = 0; i < node.childCount(); ++i)
    element->LinkEndChild(toElement(*node.child(i)));
  for (const auto &[name, value] : node.properties())
    element->SetAttribute(toNarrowString(name, TextEncoding::Utf8),
                          toNarrowString(value, TextEncoding::Utf8));
  return element.release();
}

} // namespace

void intrusive_ptr_add_ref(XmlObject *node) { node->addRef(); }
void intrusive_ptr_release(XmlObject *node) { node->release(); }

XmlObjectPtr XmlObject::create(const std::u16string &name) {
  void *block = NodePool::malloc();
  if (block == nullptr)
    throw std::bad_alloc();
  try {
    return XmlObjectPtr(new (block) XmlObject(name));
  } catch (...) {
    NodePool::free(block);
    throw;
  }
}

void XmlObject::release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  // Children still held elsewhere become roots instead of keeping a
  // pointer to a parent that is gone.
  for (XmlObjectPtr &c : children_)
    c->parent_ = nullptr;
  this->~XmlObject();
  NodePool::free(this);
}

XmlObjectPtr XmlObject::addChild(const std::u16string &name) {
  XmlObjectPtr child = create(name);
  child->parent_ = this;
  children_.push_back(child);
  return child;
}

bool XmlObject::hasProperty(const std::u16string &name) const { return properties_.count(name) != 0; }

bool XmlObject::tryGetProperty(const std::u16string &name, std::u16string &out) const {
  auto it = properties_.find(name);
  if (it == properties_.end())
    return false;
  out = it->second;
  return true;
}

const std::u16string &XmlObject::getProperty(const std::u16string &name) const {
  auto it = properties_.find(name);
  if (it == properties_.end())
    throw XmlObjectException("PropertyNotFound", XmlObjectPtr(const_cast<XmlObject *>(this)), name);
  return it->second;
}

bool XmlObject::insertProperty(const std::u16string &name, const std::u16string &value, bool overwrite) {
  auto [it, added] = properties_.emplace(name, value);
  if (!added && overwrite)
    it->second = value;
  return added;
}

std::u16string XmlObject::toXml() const {
  TiXmlDocument doc;
  doc.LinkEndChild(toElement(*this));
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return utf8ToWideBuffered(printer.Str());
}

std::string tinyXmlInput(MemoryView bytes) {
  std::string text = bytes.toNarrowString(TextEncoding::Ansi, TextEncoding::Ansi);
  text.resize(std::string_view(text.c_str()).size());
  text.append(kTinyXmlTailZeros, '\0');
  return text;
}

XmlObjectPtr parseXmlObject(MemoryView bytes, std::shared_ptr<XmlParseResult> *result) {
  XmlParseResult outcome;
  auto report = [&]() -> XmlObjectPtr {
    if (result != nullptr)
      *result = std::make_shared<XmlParseResult>(outcome);
    return nullptr;
  };
  const std::string input = tinyXmlInput(bytes);
  const std::string_view text(input.c_str());

  int row = -1;
  int column = -1;
  if (nestedTooDeep(text, kMaxXmlNesting, row, column)) {
    outcome = {false, u"NestingTooDeep", row, column};
    return report();
  }

  TiXmlDocument doc;
  doc.Parse(input.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (doc.Error()) {
    outcome = {false, platform::narrow_to_utf16(doc.ErrorDesc()), position(doc.ErrorRow()),
               position(doc.ErrorCol())};
    return report();
  }
  const TiXmlElement *rootElement = doc.FirstChildElement();
  if (rootElement == nullptr) {
    outcome = {false, u"NoRootNode", -1, -1};
    return report();
  }
  XmlObjectPtr root;
  if (!Converter(outcome).convert(*rootElement, nullptr, root))
    return report();
  if (result != nullptr)
    *result = std::make_shared<XmlParseResult>(outcome);
  return root;
}

} // namespace manager
