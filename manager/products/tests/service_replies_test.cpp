// The service documents read through their registries: every sample of
// tests/data gives its expected record or failure, plus the registries' own
// rules and the update reply's accessors.
#include <gtest/gtest.h>

#include "reply_text.h"
#include "tavro/app/tray_baloon.h"
#include "tavro/products/message_registry.h"

namespace {

using namespace replytest;

struct SampleCase {
  const char *file; // below tests/data
  const char *expected;
};

// Reads the sample through the registry of T and describes the record.
template <typename T> std::string readSample(const std::string &file) {
  return outcome([&] {
    std::string failure;
    XmlObjectPtr root = parseSample(file, &failure);
    if (!root)
      return failure;
    std::shared_ptr<T> record = MessageReaderRegistry<T>::read(root);
    return describe(*record);
  });
}

// Each test gets its own locale table; the unknown_lang samples expect a LocaleException, which
// shows that language names are looked up exactly rather than matched loosely.
class ServiceReplies : public ::testing::Test {
protected:
  LocaleTable locales; // the process's table while the test runs
};

// Reads each sample as an update reply. A sample whose root belongs to another kind of document,
// or whose root name differs only in case, finds no reader, so the registry selects its reader by
// exact root name.
TEST_F(ServiceReplies, UpdateSamples) {
  const SampleCase cases[] = {
      {"update/offers.xml", // attributes and text-only children read alike; same labels stay apart
       "update vendor=Acme integration=Demo\n"
       "prod VOICE_BRENA2 1.6.40.0 https://updates.example/brena.exe demo=0 size=0\n"
       "prod TAVRO_CENTER 1.0.26.3 https://updates.example/center.exe demo=1 size=0\n"
       "prod VOICE_BRENA2 1.6.41.0 https://updates.example/brena-b.exe demo=1 size=0\n"
       "prod VOICE_MAREK2 2.0.0.0 https://updates.example/marek.exe?a=1&b=2 demo=0 size=0\n"
       "message=\npopup(none)=|||\n"},
      {"update/vendor_on_root.xml", // the root's vendor is not the reply's
       "update vendor= integration=\nmessage=\npopup(none)=|||\n"},
      {"update/empty_products.xml", "update vendor= integration=\nmessage=\npopup(none)=|||\n"},
      {"update/message_escaped.xml",
       "update vendor= integration=\nmessage=New voices<br/>are ready\npopup(none)=|||\n"},
      {"update/message_cdata.xml", // markup in CDATA is text, kept as sent
       "update vendor= integration=\nmessage=New <b>voices</b><br/>are ready\npopup(none)=|||\n"},
      {"update/message_markup_break.xml", // a real element ends the element's first text
       "update vendor= integration=\nmessage=New voices\npopup(none)=|||\n"},
      {"update/message_text_only.xml", // no attribute: a property, no message; the popup is still read
       "update vendor= integration=\nmessage=\n"
       "popup=Sale|Voices <b>half</b> price|Shop|https://shop.example/?a=1&b=2\n"},
      {"update/popup_no_link.xml", "update vendor= integration=\nmessage=\npopup=Sale|Half price|Shop|\n"},
      {"update/message_two_text_only.xml", "parse: PropertyNotUnique"},
      {"update/message_without_text.xml", "XmlObjectException PropertyNotFound Value"},
      {"update/error_minus5.xml", "error -5 Unknown vendor <Acme>\n"},
      {"update/error_text_children.xml", "error 12 Service closed\n"},
      {"update/error_5x.xml", "bad_lexical_cast"},
      {"update/error_no_message.xml", "XmlObjectException PropertyNotFound errmessage"},
      {"update/missing_protocol.xml", "XmlObjectException PropertyNotFound protocol"},
      {"update/missing_products.xml", "XmlObjectException ChildEnterFailure"},
      {"update/missing_label.xml", "XmlObjectException PropertyNotFound label"},
      {"update/missing_demo.xml", "XmlObjectException PropertyNotFound demo"},
      {"update/bad_version.xml", "FormatException"},
      {"update/bad_id.xml", "bad_lexical_cast"}, // strict: no blanks
      {"update/bad_demo.xml", "bad_lexical_cast"},
      {"update/root_other_case.xml", "runtime_error XML object reader not found."},
      {"content/no_groups.xml", "runtime_error XML object reader not found."},
  };
  // Streaming the file name into the failure message shows which sample broke, because all samples
  // share one assertion inside the loop.
  for (const SampleCase &c : cases)
    EXPECT_EQ(readSample<ServiceUpdate>(c.file), c.expected) << c.file;
}

// The second content format reads integers leniently. new_word, which has no digits, reads as 0,
// and new_blank_two reads as 1. An update document has no reader in this registry.
TEST_F(ServiceReplies, ContentSamplesInTheSecondFormat) {
  const SampleCase cases[] = {
      {"content/format2.xml", // lenient integers; the first text of a key and language stays
       "group VR_GROUP_APPLICATIONS {name@1033=Applications}\n"
       "  prod TAVRO_READER new=1 2.1.0.0 file=https://dl.example/reader.exe os=win type=TAVRO Reader "
       "idsapi= "
       "{name@1033=Reader; name@1045=Czytnik; url_shop@1033=https://shop.example/reader?x=1&y=<2>}\n"
       "group VR_GROUP_ES_US_VOICES {}\n"
       "  prod VOICE_DIEGO new=1 1.6.2.0 file=https://dl.example/diego.exe os=win type=TAVRO SAPI OEM Acme "
       "Demo "
       "idsapi=diego22 {name@1033=Diego (English); name@21514=Diego; url_test@1033=}\n"
       "  prod VOICE_SOFIA new=0 1.5.0.0 file=https://dl.example/sofia.exe os=win type= idsapi= {}\n"},
      {"content/format1.xml",
       "group VR_GROUP_PL_VOICES {name@1045=G\xc5\x82osy}\n"
       "  prod VOICE_MAREK new=0 1.2.3.4 file=f os=win type=ignored by the first format idsapi= "
       "{name@1045=Marek}\n"
       "  prod VOICE_EWA new=1 1.2.0.0 file=g os=win type= idsapi= {}\n"},
      {"content/new_word.xml", // no digits: 0
       "group VR_GROUP_APPLICATIONS {}\n  prod TAVRO_READER new=0 1.0.0.0 file=f os=win type= idsapi= {}\n"},
      {"content/new_blank_two.xml",
       "group VR_GROUP_APPLICATIONS {}\n  prod TAVRO_READER new=1 1.0.0.0 file=f os=win type= idsapi= {}\n"},
      {"content/group_id_word.xml", "group VR_GROUP_APPLICATIONS {}\n"},
      {"content/no_groups.xml", ""},
      {"content/missing_descs.xml", "XmlObjectException ChildEnterFailure"}, // also when the others are whole
      {"content/missing_group_descs.xml", "XmlObjectException ChildEnterFailure"},
      {"content/missing_products.xml", "XmlObjectException ChildEnterFailure"},
      {"content/missing_os.xml", "XmlObjectException PropertyNotFound os"},
      {"content/missing_lang.xml", "XmlObjectException PropertyNotFound lang"},
      {"content/missing_protocol.xml", "XmlObjectException PropertyNotFound protocol"},
      {"content/unknown_lang.xml", "LocaleException"}, // names are exact
      {"content/bad_version.xml", "FormatException"},
      {"update/error_minus5.xml", "runtime_error XML object reader not found."},
  };
  // Any sample that fails here and parses in the first-format test points to a difference in how
  // strictly the two readers read integers.
  for (const SampleCase &c : cases)
    EXPECT_EQ(readSample<ServiceContent2>(c.file), c.expected) << c.file;
}

// These are the same sample files as in the second-format test, read strictly. Blank or non-digit
// integers, and the group id "x" in format2.xml, fail with bad_lexical_cast rather than reading as
// numbers.
TEST_F(ServiceReplies, ContentSamplesInTheFirstFormat) {
  const SampleCase cases[] = {
      {"content/format1.xml", // the same records, less type and idsapi
       "group VR_GROUP_PL_VOICES {name@1045=G\xc5\x82osy}\n"
       "  prod VOICE_MAREK new=0 1.2.3.4 file=f os=win {name@1045=Marek}\n"
       "  prod VOICE_EWA new=1 1.2.0.0 file=g os=win {}\n"},
      {"content/format2.xml", "bad_lexical_cast"},       // group id "x"
      {"content/new_word.xml", "bad_lexical_cast"},      // strict: no digits fail
      {"content/new_blank_two.xml", "bad_lexical_cast"}, // strict: no blanks
      {"content/group_id_word.xml", "bad_lexical_cast"},
      {"content/missing_descs.xml", "XmlObjectException ChildEnterFailure"},
      {"content/unknown_lang.xml", "LocaleException"},
  };
  for (const SampleCase &c : cases)
    EXPECT_EQ(readSample<ServiceContent>(c.file), c.expected) << c.file;
}

// Each bulletin line reads as kind, language, title|text|url. A missing url field is a failure,
// but an empty one is kept, as the third entry shows.
TEST_F(ServiceReplies, BulletinSamples) {
  const SampleCase cases[] = {
      {"bulletin/types.xml", // kinds outside 1..4 read as 1; text-only children read as attributes
       "1 1033 Zero|reads as 1|https://example.com/0\n"
       "4 1045 Four|stays 4|https://example.com/4\n"
       "1 1033 Five|<b>kept</b> as sent|\n"
       "1 2057 Children|properties as text-only children|https://example.com/?a=1&b=2\n"},
      {"bulletin/empty.xml", ""},
      {"bulletin/bad_type.xml", "bad_lexical_cast"},
      {"bulletin/bad_id.xml", "bad_lexical_cast"},
      {"bulletin/missing_url.xml", "XmlObjectException PropertyNotFound url"},
      {"bulletin/missing_protocol.xml", "XmlObjectException PropertyNotFound protocol"},
      {"bulletin/unknown_lang.xml", "LocaleException"},
      {"update/offers.xml", "runtime_error XML object reader not found."},
  };
  for (const SampleCase &c : cases)
    EXPECT_EQ(readSample<ServiceBulletin>(c.file), c.expected) << c.file;
}

// The contract reader must consume every attribute, child and text it meets. Anything left over,
// on a product or on the root, ends the read with PartialRead rather than being ignored.
TEST_F(ServiceReplies, ContractSamples) {
  const SampleCase cases[] = {
      {"contract/three_part.xml", // bools in any case; three parts read as x.y.z.0
       "VOICE_BRENA2 2.0.1.0 approved=1 downloaded=1 https://dl.example/brena.exe -> "
       "/tmp/TavroCenter-0/Downloads/brena.exe\n"
       "TAVRO_CENTER 1.0.26.0 approved=1 downloaded=0 https://dl.example/center.exe -> \n"
       "VOICE_BRENA2 1.9.0.0 approved=0 downloaded=0 https://dl.example/old.exe -> \n"},
      {"contract/four_part.xml",
       "VOICE_MAREK2 2.0.1.5 approved=1 downloaded=0 https://dl.example/x.exe?a=1&b=2 -> /d/x.exe\n"},
      {"contract/empty.xml", ""},
      {"contract/bool_on.xml", "runtime_error Unrecognizable bool value."},
      {"contract/extra_attribute.xml", "XmlObjectException PartialRead"},
      {"contract/product_child.xml", "XmlObjectException PartialRead"},
      {"contract/product_text.xml", "XmlObjectException PartialRead"},
      {"contract/root_attribute.xml", "XmlObjectException PartialRead"},
      {"contract/root_other_child.xml", "XmlObjectException PartialRead"},
      {"contract/missing_url_and_name.xml",
       "XmlObjectException PropertyNotFound SourceUrl"}, // the first in reading order
      {"contract/bad_version.xml", "FormatException"},
  };
  for (const SampleCase &c : cases)
    EXPECT_EQ(readSample<UpdateContract>(c.file), c.expected) << c.file;
}

// Any root name: the contract's reader is called directly by its loader.
TEST_F(ServiceReplies, ContractReaderTakesAnyRootName) {
  // Building the reader straight on the parsed tree skips the registry's lookup by root name. That
  // is why this sample reads here but, at the next line, reads as "no reader found" through the
  // registry.
  XmlObjectReader reader(parseSample("contract/text_children.xml"));
  EXPECT_EQ(describe(*readUpdateContract(reader)),
            "VOICE_EWA2 3.0.0.0 approved=1 downloaded=1 https://dl.example/y.exe -> /d/y.exe\n");
  EXPECT_EQ(readSample<UpdateContract>("contract/text_children.xml"),
            "runtime_error XML object reader not found.")
      << "the registry knows only its own root name";
}

// A null tree is reported as a parse error before any reader is looked up, so the dereference
// inside describe is never reached.
TEST_F(ServiceReplies, NullRootIsAParseError) {
  EXPECT_EQ(outcome([] { return describe(*MessageReaderRegistry<ServiceUpdate>::read(XmlObjectPtr())); }),
            "runtime_error error while parsing xml.");
}

// A rival reader that returns nothing. If it replaced the registered one, reading offers.xml would
// yield null and the next test's ASSERT_NE would stop it.
std::shared_ptr<ServiceUpdate> otherUpdateReader(XmlObjectReader &) { return nullptr; }

TEST_F(ServiceReplies, ASecondRegistrationLeavesTheFirst) {
  // The registry already holds a reader under "update". A second registration under that name is
  // expected to leave the first one in force.
  MessageReaderRegistry<ServiceUpdate>::registerReader(u"update", otherUpdateReader);
  ServiceUpdatePtr update = MessageReaderRegistry<ServiceUpdate>::read(parseSample("update/offers.xml"));
  ASSERT_NE(update, nullptr);
  // Four products, as in the UpdateSamples description, shows that the original reader produced
  // this reply, not the rival.
  EXPECT_EQ(update->getProducts().size(), 4u);
}

// Both records are read from one parsed tree. The second read still finds both products, so
// reading through one registry leaves the tree whole for the other.
TEST_F(ServiceReplies, OneContentTreeGivesBothRecords) {
  XmlObjectPtr root = parseSample("content/format1.xml");
  ServiceContentPtr first = MessageReaderRegistry<ServiceContent>::read(root);
  ServiceContent2Ptr second = MessageReaderRegistry<ServiceContent2>::read(root);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->getProducts().size(), 2u);
  ASSERT_EQ(second->getProducts().size(), 2u);
  // Both readers give the first product the same label, which ties the two formats to one document
  // order.
  EXPECT_EQ(first->getProducts()[0]->getLabel(), second->getProducts()[0]->getLabel());
}

TEST_F(ServiceReplies, DocumentProductsAreTheGroupsProducts) {
  ServiceContent2Ptr content =
      MessageReaderRegistry<ServiceContent2>::read(parseSample("content/format2.xml"));
  std::vector<std::shared_ptr<ServiceContentProduct2>> fromGroups;
  for (const auto &group : content->getGroups())
    fromGroups.insert(fromGroups.end(), group->getProducts().begin(), group->getProducts().end());
  ASSERT_EQ(fromGroups.size(), 3u);
  // Comparing vectors of shared_ptr compares pointers. This checks that the document-level list
  // holds the group's own objects, in group order, not copies of them.
  EXPECT_EQ(content->getProducts(), fromGroups) << "the same objects, in document order";
}

// message_escaped.xml is a plain reply: no products, no vendor and no error. The error accessors
// therefore throw logic_error with empty text rather than return a default value.
TEST_F(ServiceReplies, UpdateAccessors) {
  ServiceUpdatePtr update =
      MessageReaderRegistry<ServiceUpdate>::read(parseSample("update/message_escaped.xml"));
  EXPECT_FALSE(update->hasOfferedProducts());
  EXPECT_FALSE(update->hasVendorAndIntegration());
  EXPECT_EQ(outcome([&] { return u8(update->getErrorMessage()); }), "logic_error ");
  EXPECT_EQ(outcome([&] { return std::to_string(update->getErrorCode()); }), "logic_error ");
  // Passing false gives the text as sent, with <br/>. Passing true turns each <br/> into a line
  // feed, which matches what getMessage holds.
  EXPECT_EQ(update->getMessageText(false), u"New voices<br/>are ready");
  EXPECT_EQ(update->getMessageText(true), u"New voices\nare ready");
  EXPECT_EQ(update->getMessage(), u"New voices\nare ready") << "the stored message keeps the line feed";

  ServiceUpdatePtr offers = MessageReaderRegistry<ServiceUpdate>::read(parseSample("update/offers.xml"));
  EXPECT_TRUE(offers->hasOfferedProducts());
  EXPECT_TRUE(offers->hasVendorAndIntegration());
  // offers.xml holds two VOICE_BRENA2 entries. findProduct returns the first in document order and
  // matches labels case-sensitively.
  ASSERT_NE(offers->findProduct(u"VOICE_BRENA2"), nullptr);
  EXPECT_EQ(offers->findProduct(u"VOICE_BRENA2")->getFileUrl(), u"https://updates.example/brena.exe")
      << "the first of two with one label";
  EXPECT_EQ(offers->findProduct(u"voice_brena2"), nullptr) << "ids compare exactly";
  // Changing the size through getProducts is seen through findProduct, so both return the same
  // product object.
  offers->getProducts()[1]->setSize(-1);
  EXPECT_EQ(offers->findProduct(u"TAVRO_CENTER")->getSize(), -1);

  // In an error reply the message accessors throw logic_error, the mirror of what the error
  // accessors do in a plain reply.
  ServiceUpdatePtr error = MessageReaderRegistry<ServiceUpdate>::read(parseSample("update/error_minus5.xml"));
  EXPECT_FALSE(error->hasOfferedProducts());
  EXPECT_EQ(outcome([&] { return u8(error->getMessage()); }), "logic_error ");
  EXPECT_EQ(outcome([&] { return u8(error->getMessageText(true)); }), "logic_error ");
}

// getPopupMessage fills only the out-pointers that are not null. The link, which had text before
// the call, is overwritten with an empty string because the popup has no link.
TEST_F(ServiceReplies, PopupFieldsGoOnlyWhereAsked) {
  ServiceUpdatePtr update =
      MessageReaderRegistry<ServiceUpdate>::read(parseSample("update/popup_no_link.xml"));
  std::u16string title = u"unchanged", link = u"unchanged";
  EXPECT_TRUE(update->getPopupMessage(&title, nullptr, nullptr, &link));
  EXPECT_EQ(title, u"Sale");
  EXPECT_EQ(link, u"");
}

// A balloon needs the popup's title, text and link.
TEST_F(ServiceReplies, PopupBalloons) {
  // message_text_only.xml has a popup with title, text, link name and link, so a balloon is built
  // from it.
  std::shared_ptr<TrayBaloon> balloon =
      MessageReaderRegistry<ServiceUpdate>::read(parseSample("update/message_text_only.xml"))
          ->makePopupBalloon();
  ASSERT_NE(balloon, nullptr);
  EXPECT_EQ(balloon->title, u"Sale");
  // The text is not escaped here; escaping is left to the window that shows it.
  EXPECT_EQ(balloon->text, u"Voices <b>half</b> price") << "kept as sent; the window escapes it";
  EXPECT_EQ(balloon->link, u"https://shop.example/?a=1&b=2");
  EXPECT_EQ(balloon->linkName, u"Shop");
  // The expectations from this line to the end of the balloon checks are the fields set at
  // construction: an information icon, no message box, 15 seconds on screen, and not yet queued or
  // shown.
  EXPECT_EQ(balloon->iconKind, TrayBaloon::kIconInformation);
  EXPECT_FALSE(balloon->alsoMessageBox);
  EXPECT_EQ(balloon->displaySeconds, 15);
  EXPECT_FALSE(balloon->queued);
  EXPECT_FALSE(balloon->shown);

  // No balloon is built when the popup lacks a link, when the reply has no popup, or when the
  // reply is an error.
  for (const char *file :
       {"update/popup_no_link.xml", "update/empty_products.xml", "update/error_minus5.xml"})
    EXPECT_EQ(MessageReaderRegistry<ServiceUpdate>::read(parseSample(file))->makePopupBalloon(), nullptr)
        << file;
}

} // namespace
