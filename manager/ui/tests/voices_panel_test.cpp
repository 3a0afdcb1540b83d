// The voices panel: the status line, the installed voices and the voices
// to buy, built from the registry's products and the content service's
// reply; every text from outside stays text.
#include "tavro/testsupport/link_recorder.h"
#include "tavro/testsupport/wait.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

class VoicesPanel : public UiTest {
protected:
  Element voiceList() { return byId("voiceList"); }
  // The rows after the header row: each as its update code and its cells'
  // texts, or the heading row's text.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    Element list = voiceList();
    for (unsigned i = 1; i < list.childCount(); ++i) {
      Element row = list.child(i);
      std::string line = u8(row.attribute(u"voice").value_or(u"heading"));
      if (row.attribute(u"class"))
        line += "(" + u8(*row.attribute(u"class")) + ")";
      for (unsigned c = 0; c < row.childCount(); ++c)
        line += "|" + u8(row.child(c).innerText());
      out.push_back(line);
    }
    return out;
  }
  std::string statusPicture() { return u8(byId("voiceStatus").child(0).attribute(u"src").value_or(u"")); }
};

TEST_F(VoicesPanel, WithoutVoicesTheStatusLineLeadsToTheVoicesPage) {
  testsupport::LinkRecorder links({"http", "https"});
  start();
  openForm();
  EXPECT_EQ(statusPicture(), "res:WarningSign.IMAGE");
  EXPECT_EQ(u8(byId("voiceStatus").innerText()), "No voice is installed.Find voices on the TAVRO web site.");
  EXPECT_EQ(form().voiceStatusAction(), PilothubForm::kActionOpenVoicesLink);
  EXPECT_TRUE(rows().empty()) << "no group, no heading";
  click("voiceStatus");
  ASSERT_TRUE(testsupport::eventually([&] { return !links.links().empty(); }));
  EXPECT_EQ(links.links(), std::vector<std::string>{"https://www.tavro.example/voices/"});
}

TEST_F(VoicesPanel, InstalledVoicesAndVoicesToBuy) {
  testsupport::LinkRecorder links({"http", "https"});
  importRegistry("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\marek22]\n\"Version\"=\"1.6.2.9\"\n"
                 "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n"
                 // A key without a version: listed among the installed, as not installed.
                 "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\oliver22]\n");
  writeContent({
      {"VOICE_KLAUS", false, "Klaus", "https://shop.example/klaus", ""},
      {"VOICE_EWA", true, "Ewa", "https://shop.example/ewa", "https://listen.example/ewa"},
      {"VOICE_CHLOE", false, "Chloe", "", "https://listen.example/chloe"}, // nothing to buy it at
      {"VOICE_AGATA", true, "Agata", "https://shop.example/agata", ""},
  });
  start();
  openForm();
  EXPECT_EQ(statusPicture(), "res:OkSign.IMAGE");
  EXPECT_EQ(u8(byId("voiceStatus").innerText()), "Your voices are installed and ready to speak.");
  EXPECT_EQ(form().voiceStatusAction(), PilothubForm::kActionNone);
  const std::vector<std::string> expected = {
      "heading|Your voices",
      "VOICE_BRENA2|TAVRO 2 Brena|1.6.39",
      "VOICE_MAREK2|TAVRO 2 Marek|1.6.2",
      "VOICE_OLIVER2(tobuy)|TAVRO 2 Oliver||||",
      "heading|More voices",
      // New ones first, each part by update code.
      "VOICE_AGATA2(tobuy)|Agata|NEW!|||Buy now",
      "VOICE_EWA2(tobuy)|Ewa|NEW!|Listen||Buy now",
      "VOICE_KLAUS2(tobuy)|Klaus||||Buy now",
  };
  EXPECT_EQ(rows(), expected);
  Element ewa = voiceList().child(7);
  EXPECT_EQ(ewa.child(0).child(0).child(0).attribute(u"src"),
            std::optional<std::u16string>(u"res:FLAG-PL.IMAGE"));
  EXPECT_EQ(ewa.child(2).child(0).attribute(u"href"),
            std::optional<std::u16string>(u"https://listen.example/ewa&ap=PH"));
  EXPECT_EQ(ewa.child(2).child(0).attribute(u"target"), std::optional<std::u16string>(u"_blank"));

  form().refreshAll();
  form().refreshAll();
  EXPECT_EQ(rows(), expected) << "rebuilt twice: one set of rows";

  // With voices the status line opens nothing: the next link opened is the
  // web site's, which the test clicks after it.
  click("voiceStatus");
  clickAt(centre(byId("tavroComLinkContainer").child(0)));
  ASSERT_TRUE(testsupport::eventually([&] { return !links.links().empty(); }));
  EXPECT_EQ(links.links(), std::vector<std::string>{"https://www.tavro.example/"});
}

// Names and links come from the registry's catalogue and the content
// service: markup in them shows as text and adds no element or attribute.
TEST_F(VoicesPanel, TextsFromOutsideStayText) {
  writeContent(
      {{"VOICE_EWA", false, "&lt;b&gt;x&lt;/b&gt;&amp;", "https://shop.example/a\" onclick=\"x", ""}});
  start();
  openForm();
  ASSERT_EQ(rows().size(), 2u);
  Element row = voiceList().child(2);
  Element name = row.child(0).child(0);
  EXPECT_EQ(u8(name.innerText()), "<b>x</b>&");
  EXPECT_EQ(name.childCount(), 1u) << "only the flag: no b element";
  Element shop = row.child(4).child(0);
  EXPECT_EQ(shop.attribute(u"href"),
            std::optional<std::u16string>(u"https://shop.example/a\" onclick=\"x&ap=PH"));
  EXPECT_FALSE(shop.attribute(u"onclick").has_value());
}

} // namespace
} // namespace uitest
