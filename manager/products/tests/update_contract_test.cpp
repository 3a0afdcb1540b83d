// The update contract's offers and its file form.
#include <gtest/gtest.h>

#include "reply_text.h"
#include "tavro/common/text.h"

namespace {

using namespace replytest;

// An offered product as the update reply gives it.
ServiceUpdateProductPtr offer(const std::u16string &label, const std::u16string &version,
                              const std::u16string &url = u"https://dl.example/new.exe") {
  // Builds the smallest update reply the reader accepts: one "prod" under "products", so `at(0)`
  // is that product. The demo flag is fixed at 0 and the URL defaults to a new.exe link.
  XmlObjectPtr root = XmlObject::create(u"update");
  root->setProperty(u"protocol", u"1.0");
  XmlObjectPtr prod = root->addChild(u"products")->addChild(u"prod");
  prod->setProperty(u"label", label);
  prod->setProperty(u"version", version);
  prod->setProperty(u"file", url);
  prod->setProperty(u"demo", u"0");
  XmlObjectReader reader(root);
  return readServiceUpdate(reader)->getProducts().at(0);
}

// The contract of a sample file.
UpdateContractPtr sampleContract(const std::string &name) {
  // `parseSample` loads the named sample's XML tree; the reader then turns it into a contract.
  XmlObjectReader reader(parseSample(name));
  return readUpdateContract(reader);
}

// The contract printed, parsed and read again.
UpdateContractPtr roundTrip(const UpdateContract &contract) {
  // Goes the whole way through text. The contract is printed, converted to UTF-8 bytes and parsed
  // back, so escaping of `&`, `<`, quotes and non-ASCII paths is really exercised.
  std::string bytes = toNarrowString(writeUpdateContract(contract)->toXml(), TextEncoding::Utf8);
  XmlObjectPtr root = parseXmlObject(MemoryView(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  // `EXPECT` rather than `ASSERT` because the helper returns a value; a failure message shows the
  // printed bytes.
  EXPECT_NE(root, nullptr) << bytes;
  XmlObjectReader reader(root);
  return readUpdateContract(reader);
}

// One row of the `AddOffer` table: an offer of VOICE_BRENA2, the entry it should yield, and the
// whole contract afterwards.
struct OfferCase {
  const char *why;
  const char16_t *version; // offered for VOICE_BRENA2 against the three_part sample
  bool approved;
  const char16_t *entryVersion; // of the entry addOffer returns
  // `describe` of the contract after the offer, one line per entry in order: name, four-part
  // version, the two flags, and URL -> destination path.
  const char *expected;
};

TEST(UpdateContract, AddOffer) {
  const OfferCase cases[] = {
      {"the same version with a fourth part of 0: only the approval changes", u"2.0.1.0", false, u"2.0.1.0",
       "VOICE_BRENA2 2.0.1.0 approved=0 downloaded=1 https://dl.example/brena.exe -> "
       "/tmp/TavroCenter-0/Downloads/brena.exe\n"
       "TAVRO_CENTER 1.0.26.0 approved=1 downloaded=0 https://dl.example/center.exe -> \n"
       "VOICE_BRENA2 1.9.0.0 approved=0 downloaded=0 https://dl.example/old.exe -> \n"},
      {"an older offer keeps the newer entry with its URL and file", u"1.9.9", false, u"2.0.1.0",
       "VOICE_BRENA2 2.0.1.0 approved=0 downloaded=1 https://dl.example/brena.exe -> "
       "/tmp/TavroCenter-0/Downloads/brena.exe\n"
       "TAVRO_CENTER 1.0.26.0 approved=1 downloaded=0 https://dl.example/center.exe -> \n"
       "VOICE_BRENA2 1.9.0.0 approved=0 downloaded=0 https://dl.example/old.exe -> \n"},
      {"a newer fourth part replaces the first entry of the name by a fresh one at the end", u"2.0.1.5", true,
       u"2.0.1.5",
       "TAVRO_CENTER 1.0.26.0 approved=1 downloaded=0 https://dl.example/center.exe -> \n"
       "VOICE_BRENA2 1.9.0.0 approved=0 downloaded=0 https://dl.example/old.exe -> \n"
       "VOICE_BRENA2 2.0.1.5 approved=1 downloaded=0 https://dl.example/new.exe -> \n"},
  };
  for (const OfferCase &c : cases) {
    // Each case reads the sample anew, so no row sees the changes of an earlier one.
    UpdateContractPtr contract = sampleContract("contract/three_part.xml");
    UpdateContractProductPtr entry = contract->addOffer(*offer(u"VOICE_BRENA2", c.version), c.approved);
    EXPECT_EQ(entry->getVersion().toString(4), c.entryVersion) << c.why;
    EXPECT_EQ(entry->isApprovedForDownload(), c.approved) << c.why;
    EXPECT_EQ(describe(*contract), c.expected) << c.why;
  }
}

TEST(UpdateContract, AddOfferOfANewName) {
  UpdateContract contract;
  // `contains` must turn true only after the offer and stay false for a differently cased name.
  EXPECT_FALSE(contract.contains(u"VOICE_EWA2"));
  UpdateContractProductPtr added = contract.addOffer(*offer(u"VOICE_EWA2", u"3.0.0"), true);
  EXPECT_TRUE(contract.contains(u"VOICE_EWA2"));
  EXPECT_FALSE(contract.contains(u"voice_ewa2")) << "names compare exactly";
  // A second offer of the same name and version returns the very same pointer. Its approval
  // becomes false, as the `describe` line shows approved=0.
  EXPECT_EQ(contract.addOffer(*offer(u"VOICE_EWA2", u"3.0.0"), false), added) << "one entry per name";
  EXPECT_EQ(describe(contract),
            "VOICE_EWA2 3.0.0.0 approved=0 downloaded=0 https://dl.example/new.exe -> \n");
}

TEST(UpdateContract, RemoveTakesEveryElementOfTheEntry) {
  UpdateContractPtr contract = sampleContract("contract/three_part.xml");
  // Taken before the removal so pointer identity can be checked afterwards.
  UpdateContractProductPtr center = contract->findProduct(u"TAVRO_CENTER");
  contract->remove(contract->entries()[0]);
  EXPECT_EQ(contract->size(), 2u);
  EXPECT_EQ(contract->entries()[0], center) << "the others keep their order";
  EXPECT_EQ(contract->findProduct(u"VOICE_BRENA2")->getVersion().toString(4), u"1.9.0.0");
}

TEST(UpdateContract, RoundTripKeepsEveryEntryWithItsFullVersion) {
  UpdateContract contract;
  // The URL carries `&`, `<` and `>`, and the path below an accented letter and quotes; all must
  // survive printing and parsing.
  contract.addOffer(*offer(u"VOICE_BRENA2", u"2.0.1.5", u"https://dl.example/a.exe?x=1&y=<2>"), true);
  contract.addOffer(*offer(u"TAVRO_CENTER", u"1.0.26"), false);
  UpdateContractProductPtr downloaded = contract.addOffer(*offer(u"VOICE_EWA2", u"3.1.2.4"), true);
  // Sets the downloaded flag and path so the round trip also covers fields that `addOffer` leaves
  // at their defaults.
  downloaded->setDownloaded(true);
  downloaded->setDestinationFilePath(u"/tmp/TavroCenter-0/Downloads/\u00e9wa \"2\".exe");
  const std::string expected = describe(contract);
  // Without a fourth part in the printed form, equal descriptions would not prove the full version
  // was kept.
  ASSERT_NE(expected.find("2.0.1.5"), std::string::npos);

  UpdateContractPtr back = roundTrip(contract);
  EXPECT_EQ(describe(*back), expected);
  // A restart keeps a downloaded 2.0.1.5: the same offer finds its entry.
  UpdateContractProductPtr brena = back->findProduct(u"VOICE_BRENA2");
  EXPECT_EQ(back->addOffer(*offer(u"VOICE_BRENA2", u"2.0.1.5"), true), brena);
}

TEST(UpdateContract, FileForm) {
  UpdateContract contract;
  // An empty contract prints as a bare self-closing root, and reading that back gives no entries.
  EXPECT_EQ(writeUpdateContract(contract)->toXml(), u"<UpdateContract />\n");
  EXPECT_TRUE(roundTrip(contract)->empty());

  contract.addOffer(*offer(u"VOICE_BRENA2", u"2.0.1.5"), true);
  XmlObjectPtr root = writeUpdateContract(contract);
  // One child element per entry; the root itself carries no attributes.
  ASSERT_EQ(root->childCount(), 1u);
  EXPECT_EQ(root->propertyCount(), 0u);
  std::u16string names;
  // Collects the child's attributes in the order `properties()` yields them. The expected string
  // shows them sorted by name, with booleans as True/False and the version as given.
  for (const auto &[name, value] : root->child(0)->properties())
    names += name + u"=" + value + u";";
  EXPECT_EQ(names,
            u"DestinationFilePath=;IsApprovedForDownload=True;IsDownloaded=False;ProductName=VOICE_BRENA2;"
            u"ProductVersion=2.0.1.5;SourceUrl=https://dl.example/new.exe;");
}

} // namespace
