// The strict tree cursor.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tavro/common/xml_object_reader.h"

using namespace manager;

namespace {

// Builds a root named "root" with one child per name, in the given order and without properties.
XmlObjectPtr tree(std::initializer_list<const char16_t *> children) {
  XmlObjectPtr r = XmlObject::create(u"root");
  for (const char16_t *c : children)
    r->addChild(c);
  return r;
}

// Returns the objectCode of an XmlObjectException, or "none" if the call returns; other exceptions
// pass through.
std::string codeOf(auto &&call) {
  try {
    call();
  } catch (const XmlObjectException &e) {
    return e.objectCode();
  }
  return "none";
}

// enterChild picks an unconsumed child by name wherever it lies, and leave returns to the parent.
// The level counts as fully read only once all three children have been entered and left.
TEST(XmlObjectReader, ChildrenOutOfOrder) {
  XmlObjectReader r(tree({u"A", u"B", u"C"}));
  ASSERT_TRUE(r.enterChild(u"B"));
  EXPECT_EQ(r.nodeName(), u"B");
  r.leave();
  EXPECT_TRUE(r.enterChild(u"C"));
  r.leave();
  EXPECT_FALSE(r.isFullyRead());
  EXPECT_TRUE(r.enterChild(u"A")) << "an earlier unconsumed child is still found";
  r.leave();
  EXPECT_TRUE(r.isFullyRead());
  EXPECT_FALSE(r.enterNextChild());
}

// Each enterChild takes the next unconsumed child of that name, so the third "Q" fails.
// enterRequiredChild throws instead, and while P is unread checkFullyRead throws PartialRead until
// enterNextChild takes P.
TEST(XmlObjectReader, SameNameTwice) {
  XmlObjectReader r(tree({u"P", u"Q", u"Q"}));
  EXPECT_TRUE(r.enterChild(u"Q"));
  r.leave();
  EXPECT_TRUE(r.enterChild(u"Q"));
  r.leave();
  EXPECT_FALSE(r.enterChild(u"Q"));
  EXPECT_EQ(codeOf([&] { r.enterRequiredChild(u"Q"); }), "ChildEnterFailure");
  EXPECT_EQ(codeOf([&] { r.checkFullyRead(); }), "PartialRead");
  ASSERT_TRUE(r.enterNextChild());
  EXPECT_EQ(r.nodeName(), u"P");
  r.leaveChecked();
  r.checkFullyRead();
}

// A property can be read once per node. A miss does not count as a read, so an absent name may be
// asked for again. The unread "a" and the unentered child stop leaveChecked at the root.
TEST(XmlObjectReader, PropertiesAreReadOnce) {
  XmlObjectPtr root = XmlObject::create(u"root");
  root->setProperty(u"a", u"1");
  root->addChild(u"c")->setProperty(u"a", u"2");
  XmlObjectReader r(root);
  std::u16string v;
  EXPECT_FALSE(r.tryReadProperty(u"absent", v));
  EXPECT_EQ(codeOf([&] { r.readProperty(u"absent"); }), "PropertyNotFound")
      << "an absent name is not recorded";
  EXPECT_EQ(r.readPropertyOr(u"absent", u"dflt"), u"dflt");
  EXPECT_FALSE(r.isFullyRead());
  EXPECT_EQ(codeOf([&] { r.leaveChecked(); }), "PartialRead");
  ASSERT_TRUE(r.tryReadProperty(u"a", v));
  EXPECT_EQ(v, u"1");
  EXPECT_EQ(codeOf([&] { r.readProperty(u"a"); }), "PropertyReadTwice");
  EXPECT_EQ(codeOf([&] { r.readPropertyOr(u"a", u""); }), "PropertyReadTwice");
  ASSERT_TRUE(r.enterChild(u"c"));
  EXPECT_EQ(r.readProperty(u"a"), u"2") << "the same name at another level";
  try {
    r.readProperty(u"a");
    FAIL();
  } catch (const XmlObjectException &e) {
    EXPECT_STREQ(e.what(), "Exception.Runtime.Xml.Object.PropertyReadTwice");
    EXPECT_EQ(e.node()->name(), u"c") << "the node of the level where it happened";
    EXPECT_EQ(e.detail(), u"a");
  }
  r.leaveChecked();
  EXPECT_TRUE(r.isFullyRead());
  EXPECT_EQ(codeOf([&] { r.raiseError("Custom", u"d"); }), "Custom");
}

// The first property not read, in the node's (name) order, at the current
// level only.
TEST(XmlObjectReader, FirstUnreadProperty) {
  XmlObjectPtr root = XmlObject::create(u"root");
  for (const char16_t *name : {u"zeta", u"alpha", u"mid"})
    root->setProperty(name, u"1");
  root->addChild(u"c")->setProperty(u"inner", u"2");
  XmlObjectReader r(root);
  // The properties were set as zeta, alpha, mid, yet alpha comes first. Each kind of read
  // (readProperty, tryReadProperty, readPropertyOr) marks its name as read.
  EXPECT_EQ(r.firstUnreadProperty(), u"alpha");
  r.readProperty(u"alpha");
  EXPECT_EQ(r.firstUnreadProperty(), u"mid");
  std::u16string v;
  r.tryReadProperty(u"mid", v);
  EXPECT_EQ(r.firstUnreadProperty(), u"zeta");
  r.readPropertyOr(u"zeta", u"");
  EXPECT_EQ(r.firstUnreadProperty(), u"") << "every property read";
  EXPECT_FALSE(r.isFullyRead()) << "the child is not entered yet";
  ASSERT_TRUE(r.enterChild(u"c"));
  EXPECT_EQ(r.firstUnreadProperty(), u"inner") << "the child's own properties";
}

// A null root throws at construction. A root with no children or properties is fully read from the
// start, and leave at the root level keeps the reader there.
TEST(XmlObjectReader, NullRootAndEmptyLevel) {
  try {
    XmlObjectReader r(nullptr);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "error while parsing xml.");
  }
  XmlObjectReader r(XmlObject::create(u"e"));
  EXPECT_TRUE(r.isFullyRead());
  r.leave();
  EXPECT_EQ(r.nodeName(), u"e") << "the root level stays";
}

} // namespace
