// The XML object tree: XML-to-tree rules, positions, refusals, printing and
// reading back.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavro/common/text.h"
#include "tavro/common/xml_object.h"
#include "tinyxml_input.h"

using namespace manager;

namespace {

struct Parsed {
  XmlObjectPtr root;
  XmlParseResult result;
};

Parsed parse(const std::string &xml) {
  std::shared_ptr<XmlParseResult> result;
  XmlObjectPtr root = parseXmlObject(MemoryView::fromString(xml), &result);
  EXPECT_NE(result, nullptr);
  return {root, result ? *result : XmlParseResult{false, u"no result", -1, -1}};
}

// A node as compact text: name{k=v,...}[children], for comparing trees.
std::u16string dump(const XmlObjectPtr &n) {
  if (!n)
    return u"null";
  std::u16string s = n->name() + u"{";
  for (const auto &[k, v] : n->properties())
    s += k + u"=" + v + u";";
  s += u"}[";
  for (std::size_t i = 0; i < n->childCount(); ++i)
    s += dump(n->child(i));
  return s + u"]";
}

TEST(XmlParse, ElementsBecomeNodesOrProperties) {
  struct Case {
    const char *xml;
    const char16_t *tree;
  } cases[] = {
      {"<a/>", u"a{}[]"},
      {"<a><b>1</b><c x='2'/></a>", u"a{b=1;}[c{x=2;}[]]"},
      {"<a x='1'>t</a>", u"a{Value=t;x=1;}[]"},
      {"<a><b/></a>", u"a{}[b{}[]]"}, // an empty leaf is a node, not a property
      {"<a><a.b>7</a.b></a>", u"a{b=7;}[]"},
      {"<x><a.b>7</a.b></x>", u"x{a.b=7;}[]"},
      {"<a/><b/>", u"a{}[]"},                            // a second root element is ignored
      {"<?xml version='1.0'?><!-- c --><a/>", u"a{}[]"}, // declarations and comments before the root
      {"<a>t<b/>u</a>", u"a{Value=t;}[b{}[]]"},          // only the first child node counts as text
      {"<a><!-- c -->t</a>", u"a{}[]"},
      {"<a z='1' A='2' Value='v'/>", u"a{A=2;Value=v;z=1;}[]"}, // ordinal: upper case first
      {"<a><b>\xC5\x81\xC3\xB3"
       "d\xC5\xBA</b></a>",
       u"a{b=\u0141\u00F3d\u017A;}[]"},
      {"\xEF\xBB\xBF<a x='&#x20AC;'/>", u"a{x=\u20AC;}[]"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.xml);
    EXPECT_TRUE(p.result.success) << c.xml;
    EXPECT_EQ(p.result.row, -1);
    EXPECT_EQ(dump(p.root), c.tree) << c.xml;
  }
  // CDATA is text like any other.
  EXPECT_EQ(parse("<r><a><![CDATA[<t>]]></a></r>").root->getProperty(u"a"), u"<t>");
}

TEST(XmlParse, FailuresGiveANullRootAndAPosition) {
  struct Case {
    std::string xml;
    const char16_t *message; // null: any TinyXML message
    int row;
    int column;
  } cases[] = {
      // TinyXML's positions are 1-based already.
      {"<a></b>", nullptr, 1, 4},
      {"", u"Error document empty.", -1, -1},
      {"<!-- only -->", u"NoRootNode", -1, -1},
      {"<?xml version='1.0'?>", u"NoRootNode", -1, -1},
      {"<a>t</a>", u"RootToPropertyTranslationImpossible", 1, 1},
      {"<a>\n<b>1</b>\n<b>2</b></a>", u"PropertyNotUnique", 3, 1},
      {"<a Value='1'>t</a>", u"PropertyNotUnique", 1, 4},
      // Outside input fails by a null result, never by an exception.
      {"<a x='\xC3\x28'/>", u"Invalid characters detected.", 1, 4},
      {"<a>\n <b>\xED\xA0\x80</b></a>", u"Invalid characters detected.", 2, 2},
      {"<a\xC0\xAF/>", u"Invalid characters detected.", 1, 1},
      {"<a>&#0;</a>", nullptr, -2, -2},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.xml);
    EXPECT_EQ(p.root, nullptr) << c.xml;
    EXPECT_FALSE(p.result.success) << c.xml;
    if (c.message != nullptr) {
      EXPECT_EQ(p.result.message, c.message) << c.xml;
    } else {
      EXPECT_FALSE(p.result.message.empty()) << c.xml;
    }
    if (c.row != -2) {
      EXPECT_EQ(p.result.row, c.row) << c.xml;
      EXPECT_EQ(p.result.column, c.column) << c.xml;
    }
  }
  EXPECT_EQ(parseXmlObject(MemoryView::fromString("<a></b>")), nullptr) << "no result slot";
}

TEST(XmlParse, DeepNestingIsRefusedBeforeParsing) {
  auto nested = [](int depth, const std::string &inside) {
    std::string s;
    for (int i = 0; i < depth; ++i)
      s += "<e>";
    s += inside;
    for (int i = 0; i < depth; ++i)
      s += "</e>";
    return s;
  };
  Parsed ok = parse(nested(kMaxXmlNesting, "<x/>"));
  EXPECT_TRUE(ok.result.success) << "256 levels and an empty element";
  Parsed deep = parse(nested(kMaxXmlNesting + 1, ""));
  EXPECT_EQ(deep.root, nullptr);
  EXPECT_EQ(deep.result.message, u"NestingTooDeep");
  EXPECT_EQ(deep.result.row, 1);
  EXPECT_EQ(deep.result.column, 3 * kMaxXmlNesting + 1);
  // 50 000 levels (350 KB) would overflow the stack inside TinyXML.
  EXPECT_EQ(parse(nested(50000, "")).result.message, u"NestingTooDeep");
  // Tags hidden in comments, CDATA, declarations and quoted values do not count ...
  std::string hidden = "<a><!--" + nested(300, "") + "--><![CDATA[" + nested(300, "") + "]]><b x='" +
                       nested(300, "") + "'/></a>";
  EXPECT_TRUE(parse(hidden).result.success);
  // ... and unterminated ones hide nothing.
  EXPECT_EQ(parse("<a x=\"y\" " + nested(300, "") + "</a>").root, nullptr);
}

// Bytes placed so that the page after them can't be read: a read past
// their end faults.
class GuardedTail {
public:
  GuardedTail() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void *mem = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
      throw std::runtime_error("mmap");
    mem_ = static_cast<char *>(mem);
    if (::mprotect(mem_ + page_, page_, PROT_NONE) != 0)
      throw std::runtime_error("mprotect");
  }
  ~GuardedTail() { ::munmap(mem_, 2 * page_); }
  GuardedTail(const GuardedTail &) = delete;
  GuardedTail &operator=(const GuardedTail &) = delete;

  // The string's bytes and its terminator, ending at the unreadable page.
  const char *place(const std::string &bytes) {
    if (bytes.size() + 1 > page_)
      throw std::length_error("GuardedTail");
    char *start = mem_ + page_ - (bytes.size() + 1);
    std::memcpy(start, bytes.c_str(), bytes.size() + 1);
    return start;
  }

private:
  std::size_t page_;
  char *mem_ = nullptr;
};

TEST(XmlParse, CutOffUtf8AtTheEndKeepsTinyXmlInsideTheText) {
  // Reading UTF-8, TinyXML steps over a sequence by its lead byte's length,
  // whatever follows; each text ends in a lead byte whose sequence is cut
  // off.
  const std::string declaration = "<?xml version='1.0' encoding='UTF-8'?>\n";
  struct End {
    std::string text;
    bool complete; // a whole document before the cut-off bytes
  } ends[] = {{"<a>", false},         {"<a>x</a", false},          {"<a x='", false},
              {"<a><!--", false},     {"<a><b>t</b></a\n", false}, {"<a\n   ", false},
              {"<a>&#x41;</", false}, {"<a><b>t</b></a>\n", true}};
  const char leads[] = {'\xC3', '\xE1', '\xF0', '\xFC'};
  GuardedTail guarded;
  int parsed = 0;
  for (const End &end : ends)
    for (char lead : leads)
      for (const std::string &after : {std::string(), std::string("\n"), std::string("ab")}) {
        const std::string text = declaration + end.text + lead + after;
        const std::string input = tinyXmlInput(MemoryView::fromString(text));
        TiXmlDocument doc;
        doc.Parse(guarded.place(input), nullptr, TIXML_ENCODING_UNKNOWN);
        EXPECT_NE(doc.Error(), end.complete) << text;
        EXPECT_EQ(parse(text).root != nullptr, end.complete) << text;
        ++parsed;
      }
  EXPECT_EQ(parsed, 8 * 4 * 3);
  // The text stops at its first zero byte, and what followed it is gone.
  const std::string cut = tinyXmlInput(MemoryView::fromString(std::string("<a/>\0<b>", 8)));
  EXPECT_EQ(std::string_view(cut.c_str()), "<a/>");
  EXPECT_EQ(cut.find_first_not_of('\0', 4), std::string::npos);
}

TEST(XmlObject, PropertiesAndChildren) {
  XmlObjectPtr r = XmlObject::create(u"r");
  EXPECT_TRUE(r->insertProperty(u"k", u"1", false));
  EXPECT_FALSE(r->insertProperty(u"k", u"2", false));
  EXPECT_EQ(r->getProperty(u"k"), u"1");
  EXPECT_FALSE(r->setProperty(u"k", u"3")) << "false for an existing name, value replaced";
  EXPECT_EQ(r->getProperty(u"k"), u"3");
  std::u16string out = u"kept";
  EXPECT_FALSE(r->tryGetProperty(u"none", out));
  EXPECT_EQ(out, u"kept");
  try {
    r->getProperty(u"none");
    FAIL();
  } catch (const XmlObjectException &e) {
    EXPECT_STREQ(e.what(), "Exception.Runtime.Xml.Object.PropertyNotFound");
    EXPECT_EQ(e.node(), r);
    EXPECT_EQ(e.detail(), u"none");
  }
  XmlObjectPtr c = r->addChild(u"c");
  EXPECT_EQ(c->parent(), r.get());
  EXPECT_EQ(r->childCount(), 1u);
  r.reset();
  EXPECT_EQ(c->parent(), nullptr) << "a child kept alive outlives its parent as a root";
}

TEST(XmlObject, ToXmlReadsBackToTheSameTree) {
  XmlObjectPtr r = XmlObject::create(u"r");
  r->setProperty(u"z", u"1");
  r->setProperty(u"A", u"2");
  r->setProperty(u"Value", u"v");
  XmlObjectPtr c = r->addChild(u"c");
  c->setProperty(u"text", u"\u0141\u00F3d\u017A \u4E2D\u6587 \U0001F600 <&>\"'");
  c->addChild(u"d");
  r->addChild(u"c")->setProperty(u"n", u"2");
  std::u16string xml = r->toXml();
  EXPECT_EQ(xml.substr(0, 25), u"<r A=\"2\" Value=\"v\" z=\"1\">") << "attributes A before z";
  EXPECT_NE(xml.find(u"\n    <c "), std::u16string::npos) << "four blanks per level";
  std::string utf8 = toNarrowString(xml, TextEncoding::Utf8);
  Parsed back = parse(utf8);
  ASSERT_TRUE(back.result.success) << utf8;
  EXPECT_EQ(dump(back.root), dump(r));

  XmlObjectPtr bad = XmlObject::create(u"b");
  bad->setProperty(u"x", std::u16string(u"\0y", 2));
  try {
    bad->toXml();
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Conversion failed.");
  }
}

TEST(XmlObject, NodesAreReusedFromThePool) {
  const XmlObject *first = XmlObject::create(u"a").get();
  // The block of a released node is the next one handed out.
  XmlObjectPtr second = XmlObject::create(u"b");
  EXPECT_EQ(second.get(), first);
}

} // namespace
