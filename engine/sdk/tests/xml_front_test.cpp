// The Expat front end of the document readers: names expanded over the
// prefix stack, unknown 8-bit encodings, errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "xml_front.h"

namespace {

struct PrefixStackDeleter {
  void operator()(PrefixStack *s) const { prefix_stack_free(s); }
};

std::string resolved(const PrefixStack *stack, const char *name) {
  char *r = prefix_resolve(stack, name);
  std::string out = r != nullptr ? r : "(null)";
  heap_free(r);
  return out;
}

TEST(PrefixStack, Resolve) {
  std::unique_ptr<PrefixStack, PrefixStackDeleter> stack(prefix_stack_new());
  EXPECT_EQ(resolved(stack.get(), "noun"), "(null)"); // no default namespace
  prefix_stack_push(stack.get(), "p", "urn:old");
  prefix_stack_push(stack.get(), nullptr, "urn:default");
  prefix_stack_push(stack.get(), "p", "urn:new");
  const struct {
    const char *name;
    std::string expected;
  } cases[] = {
      {"p:noun", "urn:new^noun"},                  // the newest binding of the prefix
      {"q:noun", "(null)"},                        // an unbound prefix
      {"noun", "urn:default^noun"},                // no prefix: the default namespace
      {":noun", "urn:default^noun"},               // a leading ':' is no prefix
      {"xml:lang", std::string(XML_NS) + "^lang"}, // xml is always bound
      {"p:a:b", "urn:new^a:b"},                    // split at the first ':'
      {"pp:noun", "(null)"},                       // prefixes compare whole
  };
  for (const auto &c : cases)
    EXPECT_EQ(resolved(stack.get(), c.name), c.expected) << c.name;
  prefix_stack_pop(stack.get());
  EXPECT_EQ(resolved(stack.get(), "p:noun"), "urn:old^noun");
  prefix_stack_pop(stack.get());
  prefix_stack_pop(stack.get());
  prefix_stack_pop(stack.get()); // nothing left to pop
  EXPECT_EQ(darray_count(stack->bindings), 0u);
}

// What the handlers heard, one line per event.
struct Events {
  std::vector<std::string> lines;
  std::string text;
};

void on_start(void *user, const char *name, const char **attributes) {
  std::string line = std::string("start ") + name;
  for (int i = 0; attributes[i] != nullptr; i += 2)
    line += std::string(" ") + attributes[i] + "=" + attributes[i + 1];
  static_cast<Events *>(user)->lines.push_back(line);
}

void on_end(void *user, const char *name) {
  static_cast<Events *>(user)->lines.push_back(std::string("end ") + name);
}

void on_characters(void *user, const char *text, int length) {
  static_cast<Events *>(user)->text.append(text, static_cast<std::size_t>(length));
}

struct Parse {
  Events events;
  XmlFront *front;
  int ok;
  explicit Parse(const std::string &document, const char *encoding = nullptr) {
    const XmlFrontHandlers handlers{on_start, on_end, on_characters};
    front = xml_front_new(encoding, &handlers, &events);
    ok = xml_front_parse(front, document.data(), static_cast<std::int64_t>(document.size()));
  }
  ~Parse() { xml_front_free(front); }
  Parse(const Parse &) = delete;
  Parse &operator=(const Parse &) = delete;
  std::string error() const {
    char *t = xml_front_error_text(front);
    std::string out = t;
    heap_free(t);
    return out;
  }
};

TEST(XmlFront, NamesAreExpandedOverTheDeclarationsInScope) {
  Parse p("<root xmlns=\"urn:d\" xmlns:a=\"urn:a\" plain=\"1\" a:q=\"2\" xml:lang=\"en\" u:r=\"3\">"
          "<a:child xmlns:a=\"urn:a2\"><u:x/></a:child><a:after/><inner xmlns=\"\"><deep/></inner></root>");
  ASSERT_EQ(p.ok, 1) << p.error();
  const std::string xml = XML_NS;
  EXPECT_EQ(p.events.lines, (std::vector<std::string>{
                                "start urn:d^root plain=1 urn:a^q=2 " + xml + "^lang=en unboundprefix^r=3",
                                "start urn:a2^child",
                                "start unboundprefix^x",
                                "end unboundprefix^x",
                                "end urn:a2^child",
                                "start urn:a^after", // the inner binding ended with its element
                                "end urn:a^after",
                                "start inner", // xmlns="" leaves names without namespace
                                "start deep",
                                "end deep",
                                "end inner",
                                "end urn:d^root",
                            }));
  EXPECT_EQ(darray_count(p.front->prefixes->bindings), 0u);
}

TEST(XmlFront, UnknownEightBitEncodingsComeFromTheCodePageTables) {
  Parse iso("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xB1\xE6</a>");
  ASSERT_EQ(iso.ok, 1) << iso.error();
  EXPECT_EQ(iso.events.text, "\xC4\x85\xC4\x87"); // a and c with ogonek and acute

  Parse cp("<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>\x9A</a>");
  ASSERT_EQ(cp.ok, 1) << cp.error();
  EXPECT_EQ(cp.events.text, "\xC5\xA1");

  Parse unknown("<?xml version=\"1.0\" encoding=\"x-klingon\"?><a/>");
  EXPECT_EQ(unknown.ok, 0);
  EXPECT_EQ(unknown.error(), "Unknown encoding");

  // A parser made for UTF-8 reads UTF-8 whatever the declaration says.
  Parse fixed("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xC4\x85</a>", "UTF-8");
  ASSERT_EQ(fixed.ok, 1) << fixed.error();
  EXPECT_EQ(fixed.events.text, "\xC4\x85");
}

TEST(XmlFront, ErrorsCarryExpatsTextCapitalisedAndTheirPlace) {
  Parse p("<a>\n<b></a>");
  EXPECT_EQ(p.ok, 0);
  EXPECT_EQ(p.error(), "Mismatched tag");
  EXPECT_EQ(xml_front_line(p.front), 2);
  EXPECT_EQ(xml_front_position(p.front), 9); // the name in the end tag
}

} // namespace
