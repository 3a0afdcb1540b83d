// The locale table and the translation dictionary.
#include <gtest/gtest.h>

#include <string>

#include "tavro/common/locale_table.h"
#include "tavro/common/translation_dictionary.h"

using namespace manager;

namespace {

// Constructing a LocaleTable registers it as the instance.
TEST(LocaleTable, LookupsByNameAndIdentifier) {
  LocaleTable table;
  EXPECT_EQ(LocaleTable::instance(), &table);
  struct Case {
    const char16_t *name;
    std::uint32_t lcid; // 0: not found
  } cases[] = {
      {u"en", 0x0409},    {u"en-US", 0x0409},
      {u"en-GB", 0x0809}, {u"de", 0x0407}, // the phone-book sort 0x10407 shares the tag and loses
      {u"de-DE", 0x0407}, {u"zh", 0x0404}, // the rule, not the usage: sub-language 1
      {u"pl", 0x0415},    {u"en-us", 0},   // names are exact
      {u"xx", 0},         {u"", 0},
  };
  // findByName returns true exactly when an LCID is expected. Unknown names throw from getByName,
  // and known names return the same entry object that find gave.
  for (const Case &c : cases) {
    const LocaleEntry *e = nullptr;
    EXPECT_EQ(table.findByName(c.name, e), c.lcid != 0);
    if (c.lcid == 0) {
      EXPECT_THROW(table.getByName(c.name), LocaleException);
      continue;
    }
    EXPECT_EQ(e->getLcid(), c.lcid);
    EXPECT_EQ(&table.getByName(c.name), e);
  }
  // The low 16 bits of 0x10407 give the language id 0x0407, and the entry's tag is de-DE.
  const LocaleEntry &phonebook = table.getByLcid(0x10407);
  EXPECT_EQ(phonebook.getLangId(), 0x0407);
  EXPECT_EQ(phonebook.getTag(), u"de-DE");
  EXPECT_THROW(table.getByLcid(0x0009), LocaleException) << "a bare language is not a supported locale";
  EXPECT_THROW(table.getByLcid(0x7FFF), LocaleException);
  EXPECT_STREQ(LocaleException().what(), "LocaleException");
  ASSERT_FALSE(table.entries().empty());
  // The entries are in strictly ascending LCID order.
  for (std::size_t i = 1; i < table.entries().size(); ++i)
    EXPECT_LT(table.entries()[i - 1].getLcid(), table.entries()[i].getLcid());
}

// Destroying the table clears the instance back to null.
TEST(LocaleTable, InstanceGoesWithTheTable) {
  {
    LocaleTable table;
    EXPECT_EQ(LocaleTable::instance(), &table);
  }
  EXPECT_EQ(LocaleTable::instance(), nullptr);
}

// phraseId hands out ids from -1 downward in first-seen order, and a repeated name keeps its id.
// findPhraseId enters nothing, so "D" later gets -4 and not a lower number.
TEST(TranslationDictionary, IdsAndFirstTextWins) {
  TranslationDictionary d;
  EXPECT_EQ(d.phraseId(u"A"), -1);
  EXPECT_EQ(d.phraseId(u"B"), -2);
  EXPECT_EQ(d.phraseId(u"A"), -1);
  EXPECT_EQ(d.phraseId(u"C"), -3);
  std::int32_t id = 0;
  EXPECT_FALSE(d.findPhraseId(u"D", id));
  EXPECT_EQ(d.phraseId(u"D"), -4) << "finding enters nothing";
  // A language table can be added once, and a second add for the same phrase and language is
  // refused, keeping the first text.
  EXPECT_TRUE(d.addLanguageTable(0x0409));
  EXPECT_FALSE(d.addLanguageTable(0x0409));
  EXPECT_TRUE(d.add(u"A", 0x0409, u"first"));
  EXPECT_FALSE(d.add(u"A", 0x0409, u"second"));
  EXPECT_EQ(d.translation(u"A", 0x0409), u"first");
  std::u16string out = u"kept";
  // A failed tryTranslate leaves out unchanged.
  EXPECT_FALSE(d.tryTranslate(u"A", 0x0415, out)) << "only in another language";
  EXPECT_FALSE(d.tryTranslate(u"Z", 0x0409, out));
  EXPECT_EQ(out, u"kept");
  // A missing phrase and language pair falls back to the phrase name itself.
  EXPECT_EQ(d.translation(u"Missing.Phrase", 0x0409), u"Missing.Phrase") << "a missing pair gives the name";
}

// The LocaleTable member is declared before the dictionary, so it is constructed first and is the
// instance while load resolves language tags.
class DictionaryLoad : public testing::Test {
protected:
  // Loads the document into d_; the exception's text, or "" on success.
  std::string load(const std::string &xml) {
    XmlObjectPtr root = parseXmlObject(MemoryView::fromString(xml));
    EXPECT_NE(root, nullptr) << xml;
    try {
      d_.load(root);
    } catch (const std::exception &e) {
      return e.what();
    }
    return "";
  }
  LocaleTable locales_;
  TranslationDictionary d_;
};

// Name, Language and Value can each be an attribute or a child element. An unknown element
// directly under the root, like <Other/>, is accepted here. "en" resolves to 0x0409, and
// languages() lists the languages in ascending order. "C" gets -3 because A and B took -1 and -2.
TEST_F(DictionaryLoad, ReadsPhrasesInEveryForm) {
  ASSERT_EQ(load(R"(<Dictionary Version="1"><Other/>
      <Phrase Name="A"><Translation Language="en" Value="a-en"/><Translation Language="en">second</Translation>
        <Translation><Language>pl</Language><Value>a-pl</Value></Translation></Phrase>
      <Phrase><Name>B</Name><Translation Language="en-GB" Value="b-gb"/></Phrase>
      <Phrase Name="A"><Translation Language="de" Value="a-de"/><Translation Language="en" Value="third"/></Phrase>
      </Dictionary>)"),
            "");
  EXPECT_EQ(d_.translation(u"A", 0x0409), u"a-en") << "the first text per language stays";
  EXPECT_EQ(d_.translation(u"A", 0x0415), u"a-pl");
  EXPECT_EQ(d_.translation(u"A", 0x0407), u"a-de") << "a repeated phrase merges into one id";
  EXPECT_EQ(d_.translation(u"B", 0x0809), u"b-gb");
  std::u16string out;
  EXPECT_FALSE(d_.tryTranslate(u"A", 0x0809, out)) << "en is stored under en-US only";
  EXPECT_EQ(d_.phraseId(u"C"), -3);
  EXPECT_EQ(d_.languages(), (std::vector<std::uint16_t>{0x0407, 0x0409, 0x0415, 0x0809}));
}

// A missing Name, Language or Value gives PropertyNotFound, and an extra attribute or child inside
// a phrase gives PartialRead. "en-us" fails the exact name lookup and gives LocaleException.
TEST_F(DictionaryLoad, ErrorsStopTheLoad) {
  struct Case {
    const char *xml;
    const char *error;
  } cases[] = {
      {"<D><Phrase><Translation Language='en' Value='x'/></Phrase></D>",
       "Exception.Runtime.Xml.Object.PropertyNotFound"},
      {"<D><Phrase Name='A'><Translation Value='x'/></Phrase></D>",
       "Exception.Runtime.Xml.Object.PropertyNotFound"},
      {"<D><Phrase Name='A'><Translation Language='en'/></Phrase></D>",
       "Exception.Runtime.Xml.Object.PropertyNotFound"},
      {"<D><Phrase Name='A'><Translation Language='en' Value='x' Extra='1'/></Phrase></D>",
       "Exception.Runtime.Xml.Object.PartialRead"},
      {"<D><Phrase Name='A' Extra='1'/></D>", "Exception.Runtime.Xml.Object.PartialRead"},
      {"<D><Phrase Name='A'><Other/></Phrase></D>", "Exception.Runtime.Xml.Object.PartialRead"},
      {"<D><Phrase Name='A'><Translation Language='en-us' Value='x'/></Phrase></D>", "LocaleException"},
  };
  // Every case loads into the same d_, and each one stops at its own error.
  for (const Case &c : cases)
    EXPECT_EQ(load(c.xml), c.error) << c.xml;
  // Entries read before the error stay.
  TranslationDictionary partial;
  // Assigning a fresh dictionary clears d_ before the partial-load check.
  d_ = partial;
  EXPECT_EQ(load("<D><Phrase Name='A'><Translation Language='en' Value='x'/></Phrase><Phrase/></D>"),
            "Exception.Runtime.Xml.Object.PropertyNotFound");
  // Phrase A, read before the nameless <Phrase/> failed, is still there.
  EXPECT_EQ(d_.translation(u"A", 0x0409), u"x");
}

} // namespace
