// The manager's settings in the registry: due times, the automatic-check
// switch, and what a key that cannot be made leaves.
#include "app_fixture.h"
#include "tavro/app/application_configuration.h"

namespace apptest {
namespace {

// A fixed time passed to load, so whether a time is due never depends on the real clock.
constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kDay = 86400;

class ConfigurationTest : public AppTest {
protected:
  // Writes the time as a REG_QWORD under the manager key in the Tavro view, making the key if
  // needed. The ASSERTs return only from this helper, not from the test.
  static void setTime(const char16_t *name, std::int64_t time) {
    registry::Key key;
    ASSERT_TRUE(key.create(platform::kHkeyLocalMachine, registry::kManagerKey,
                           platform::kKeyAllAccess | registry::kTavroView));
    ASSERT_EQ(registry::writeQword(key.get(), name, static_cast<std::uint64_t>(time)), 0u);
  }
  // Opens the key read-only; the returned key is invalid when the key is missing, which the tests
  // check through its bool.
  static registry::Key settings() {
    registry::Key key;
    key.open(platform::kHkeyLocalMachine, registry::kManagerKey, platform::kKeyRead | registry::kTavroView);
    return key;
  }
};

// On a clean machine load makes the key and writes FirstRun as 0. Checks are on, and both times
// are due.
TEST_F(ConfigurationTest, FirstStartOnACleanMachine) {
  auto c = ApplicationConfiguration::load(kNow);
  EXPECT_TRUE(c->isAutoUpdateChecksEnabled());
  EXPECT_TRUE(c->updateBalloonDue);
  EXPECT_TRUE(c->contentCheckDue);
  registry::Key key = settings();
  ASSERT_TRUE(key) << "the key is made";
  // Starts at 7 so that a readDword that writes nothing cannot pass as 0.
  std::uint32_t firstRun = 7;
  EXPECT_TRUE(registry::readDword(key.get(), u"FirstRun", firstRun));
  EXPECT_EQ(firstRun, 0u);
}

// Per the rows, the balloon is due after 7 days and the content check after 2. For example, kNow -
// 7 * kDay + 1 is one second short and not due, while 8 days is due. A future time, a time equal
// to now and a missing time all count as due.
TEST_F(ConfigurationTest, DueTimes) {
  struct Case {
    std::optional<std::int64_t> balloonTime;
    std::optional<std::int64_t> contentTime;
    bool balloonDue;
    bool contentDue;
    const char *why;
  } cases[] = {
      {kNow - 3 * kDay, kNow - 1 * kDay, false, false, "3 days, 1 day ago"},
      {kNow - 8 * kDay, kNow - 2 * kDay, true, true, "8 days, 2 days ago"},
      {kNow - 7 * kDay + 1, kNow - 2 * kDay + 1, false, false, "a second short of the intervals"},
      {kNow + 3600, kNow + 3600, true, true, "an hour in the future"},
      {kNow, kNow, true, true, "this very second"},
      {std::nullopt, std::nullopt, true, true, "never"},
  };
  for (const Case &c : cases) {
    // Both values are deleted each pass, so an earlier row's time cannot leak into a nullopt row.
    deleteMachineValue(registry::kManagerKey, u"up_baloon_time");
    deleteMachineValue(registry::kManagerKey, u"cont_time");
    if (c.balloonTime)
      setTime(u"up_baloon_time", *c.balloonTime);
    if (c.contentTime)
      setTime(u"cont_time", *c.contentTime);
    auto config = ApplicationConfiguration::load(kNow);
    EXPECT_EQ(config->updateBalloonDue, c.balloonDue) << c.why;
    EXPECT_EQ(config->contentCheckDue, c.contentDue) << c.why;
  }
  setTime(u"up_baloon_time", kNow - kDay);
  // A content time stored as a REG_DWORD counts as missing and so is due, while the QWORD balloon
  // time from a day ago is not due.
  setMachineDword(registry::kManagerKey, u"cont_time", static_cast<std::uint32_t>(kNow - kDay));
  auto config = ApplicationConfiguration::load(kNow);
  EXPECT_FALSE(config->updateBalloonDue);
  EXPECT_TRUE(config->contentCheckDue) << "a REG_DWORD time counts as missing";
}

// Per the rows, a missing value enables checks, DWORD 0 disables them, any other DWORD enables
// them, and a REG_SZ "0" is ignored, so checks stay on.
TEST_F(ConfigurationTest, AutomaticChecksSwitch) {
  struct Case {
    std::optional<std::uint32_t> dword;
    const char16_t *text; // a REG_SZ value instead
    bool enabled;
  } cases[] = {{std::nullopt, nullptr, true},
               {0, nullptr, false},
               {1, nullptr, true},
               {5, nullptr, true},
               {std::nullopt, u"0", true}};
  for (const Case &c : cases) {
    deleteMachineValue(registry::kManagerKey, u"AutoUpdateChecksEnabled");
    if (c.dword)
      setMachineDword(registry::kManagerKey, u"AutoUpdateChecksEnabled", *c.dword);
    if (c.text != nullptr)
      setMachineString(registry::kManagerKey, u"AutoUpdateChecksEnabled", c.text);
    EXPECT_EQ(ApplicationConfiguration::load(kNow)->isAutoUpdateChecksEnabled(), c.enabled);
  }
  auto config = ApplicationConfiguration::load(kNow);
  // The setter changes the loaded object and stores the value, so a fresh load sees false as well.
  config->setAutoUpdateChecksEnabled(false);
  EXPECT_FALSE(config->isAutoUpdateChecksEnabled());
  EXPECT_FALSE(ApplicationConfiguration::load(kNow)->isAutoUpdateChecksEnabled()) << "stored";
  config->setAutoUpdateChecksEnabled(true);
  // Starts at 7 so that only a real read of DWORD 1 passes.
  std::uint32_t stored = 7;
  ASSERT_TRUE(registry::readDword(settings().get(), u"AutoUpdateChecksEnabled", stored));
  EXPECT_EQ(stored, 1u);
}

TEST_F(ConfigurationTest, StoredTimesAreNow) {
  auto config = ApplicationConfiguration::load(kNow);
  // The store calls use the real clock, not kNow, so the stored times are bracketed by readings
  // taken before and after.
  const std::int64_t before = currentTime64();
  config->storeUpdateBalloonTime();
  config->storeContentCheckTime();
  const std::int64_t after = currentTime64();
  for (const char16_t *name : {u"up_baloon_time", u"cont_time"}) {
    std::uint64_t t = 0;
    ASSERT_TRUE(registry::readQword(settings().get(), name, t));
    EXPECT_GE(static_cast<std::int64_t>(t), before);
    EXPECT_LE(static_cast<std::int64_t>(t), after);
  }
  // Sixty seconds is far inside the 7-day balloon interval, so the balloon is not due.
  EXPECT_FALSE(ApplicationConfiguration::load(after + 60)->updateBalloonDue) << "a minute later";
}

// Without a registry that can be opened: checks on, nothing due, nothing
// written, and a switch that cannot be stored does not change.
TEST_F(ConfigurationTest, NoRegistry) {
  // The registry folder is pointed at a plain file, so no key can be opened or made.
  std::string file = registry_.file("not-a-folder");
  testsupport::write_file(file, "x");
  ::setenv("TAVRO_REGISTRY_DIR", file.c_str(), 1);
  ASSERT_EQ(openSettingsKey(false), nullptr);
  auto config = ApplicationConfiguration::load(kNow);
  EXPECT_TRUE(config->isAutoUpdateChecksEnabled());
  // Unlike a clean machine, nothing is due when the registry cannot be opened.
  EXPECT_FALSE(config->updateBalloonDue);
  EXPECT_FALSE(config->contentCheckDue);
  config->setAutoUpdateChecksEnabled(false);
  // A switch that cannot be stored keeps its old value in memory too.
  EXPECT_TRUE(config->isAutoUpdateChecksEnabled());
  // The file still holds only "x", so nothing was written through it.
  EXPECT_EQ(testsupport::read_file(file), "x");
}

} // namespace
} // namespace apptest
