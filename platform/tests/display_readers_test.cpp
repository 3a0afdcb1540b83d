// The display check's readers and probes on their own: the authority file's
// reader held to libXau's choice, the device probe of Qt's platforms that
// draw without a display server (through a folder in place of /dev), and
// the screens of an X server's setup reply.
#include <gtest/gtest.h>

#include <X11/Xauth.h>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "display_devices.h"
#include "tavro/testsupport/environment.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/xauthority_file.h"
#include "x11_setup.h"
#include "xauthority.h"

namespace {

using namespace testsupport;

struct Choice {
  int chosen = -1; // the position of the entry's protocol in the names
  std::string name;
  std::string data;
};

// libXau's choice in the file XAUTHORITY names.
Choice libXausChoice(std::uint16_t family, const std::string &address, const std::string &number,
                     const std::vector<std::string> &names) {
  std::vector<char *> types;
  std::vector<int> lengths;
  for (const std::string &name : names) {
    types.push_back(const_cast<char *>(name.data()));
    lengths.push_back(static_cast<int>(name.size()));
  }
  Xauth *entry = ::XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()), address.data(),
                                        static_cast<unsigned short>(number.size()), number.data(),
                                        static_cast<int>(types.size()), types.data(), lengths.data());
  Choice choice;
  if (entry == nullptr)
    return choice;
  choice.name.assign(entry->name, entry->name_length);
  choice.data.assign(entry->data, entry->data_length);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == choice.name)
      choice.chosen = static_cast<int>(i);
  ::XauDisposeAuth(entry);
  return choice;
}

Choice readersChoice(const std::string &file, std::uint16_t family, const std::string &address,
                     const std::string &number, const std::vector<std::string> &names) {
  platform::XauthorityChoice choice(family, address, number, names);
  choice.read(reinterpret_cast<const unsigned char *>(file.data()), file.size());
  return {choice.chosen(), choice.name(), choice.data()};
}

// Files of entries drawn from small sets (so that entries meet the display
// asked for, by address, by number or by wildcard, often), some cut short,
// each asked for several displays: the reader chooses the entry libXau
// chooses, in libxcb's order of protocols and with one protocol alone.
TEST(XauthorityReader, ChoosesTheEntryLibXauChooses) {
  const std::string loopback("\x7f\0\0\x01", 4);
  const std::uint16_t families[] = {kXauthorityLocal, kXauthorityWild, kXauthorityInternet,
                                    kXauthorityInternet6};
  const std::string addresses[] = {"host", "other", "", loopback};
  const std::string numbers[] = {"", "0", "1", "10"};
  const std::string protocols[] = {kXauthorityCookie, kXauthorityXdm, "OTHER-1", ""};
  const std::vector<std::vector<std::string>> orders = {{kXauthorityXdm, kXauthorityCookie},
                                                        {kXauthorityCookie}};
  struct Display {
    std::uint16_t family;
    std::string address;
    std::string number;
  } displays[] = {{kXauthorityLocal, "host", "0"},
                  {kXauthorityLocal, "host", "1"},
                  {kXauthorityInternet, loopback, "0"},
                  {kXauthorityLocal, "other", "10"}};
  TempDir folder;
  const std::string path = folder.file("Xauthority");
  ScopedEnvironment named({{"XAUTHORITY", path}});
  std::mt19937 random(89);
  auto pick = [&](const auto &set) { return set[random() % std::size(set)]; };
  int compared = 0;
  int chosenByBoth = 0;
  for (int file = 0; file < 400; ++file) {
    std::string bytes;
    const int entries = static_cast<int>(random() % 7);
    for (int i = 0; i < entries; ++i)
      bytes += xauthority_entry(pick(families), pick(addresses), pick(numbers), pick(protocols),
                                "data" + std::to_string(file) + "." + std::to_string(i));
    if (!bytes.empty() && random() % 4 == 0)
      bytes.resize(random() % bytes.size());
    write_file(path, bytes);
    for (const Display &d : displays)
      for (const std::vector<std::string> &order : orders) {
        const Choice expected = libXausChoice(d.family, d.address, d.number, order);
        const Choice read = readersChoice(bytes, d.family, d.address, d.number, order);
        EXPECT_EQ(read.chosen, expected.chosen)
            << "file " << file << ", display " << d.address << ":" << d.number;
        EXPECT_EQ(read.name, expected.name) << "file " << file;
        EXPECT_EQ(read.data, expected.data) << "file " << file;
        ++compared;
        chosenByBoth += expected.chosen >= 0 ? 1 : 0;
      }
  }
  EXPECT_EQ(compared, 400 * 4 * 2);
  // The draw made both outcomes common.
  EXPECT_GT(chosenByBoth, compared / 10);
  EXPECT_LT(chosenByBoth, compared - compared / 10);
}

// The check reads the file as it comes: in pieces, an entry's start kept
// until the rest of it has come. The choice is settled by an entry of the
// first protocol, and the entries after it are not read.
TEST(XauthorityReader, ReadsTheFileInPieces) {
  const std::string cookie = xauthority_entry(kXauthorityLocal, "host", "0", kXauthorityCookie, "cookie");
  const std::string xdm = xauthority_entry(kXauthorityLocal, "host", "0", kXauthorityXdm, "xdm");
  const std::string file = cookie + xdm + cookie;
  platform::XauthorityChoice choice(kXauthorityLocal, "host", "0", {kXauthorityXdm, kXauthorityCookie});
  const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
  EXPECT_EQ(choice.read(bytes, cookie.size() - 1), 0u) << "an entry cut short is not read";
  EXPECT_EQ(choice.chosen(), -1);
  EXPECT_EQ(choice.read(bytes, cookie.size() + 3), cookie.size());
  EXPECT_EQ(choice.chosen(), 1);
  EXPECT_EQ(choice.data(), "cookie");
  EXPECT_FALSE(choice.settled());
  EXPECT_EQ(choice.read(bytes + cookie.size(), file.size() - cookie.size()), xdm.size())
      << "the entry after the XDM-AUTHORIZATION-1 one is not read";
  EXPECT_EQ(choice.chosen(), 0);
  EXPECT_EQ(choice.data(), "xdm");
  EXPECT_TRUE(choice.settled());
  EXPECT_EQ(choice.read(bytes, file.size()), 0u) << "nothing is read once settled";
}

// Qt's platforms that draw without a display server answer only where their
// device opens, here in a folder of the test's own in place of /dev; the
// others need none.
TEST(DisplayDevices, APlatformThatNeedsADeviceAnswersOnlyWhereItOpens) {
  using platform::DisplayDevice;
  EXPECT_EQ(platform::display_device_of("eglfs"), DisplayDevice::kDrm);
  EXPECT_EQ(platform::display_device_of("minimalegl"), DisplayDevice::kDrm);
  EXPECT_EQ(platform::display_device_of("linuxfb"), DisplayDevice::kFramebuffer);
  for (const char *none : {"offscreen", "minimal", "vnc", "xcb", "wayland", "eglfs2", ""})
    EXPECT_EQ(platform::display_device_of(none), DisplayDevice::kNone) << none;

  struct Case {
    std::vector<std::string> files;   // made in the folder, "dir/" a folder
    std::vector<std::string> folders; // made in the folder
    bool drm;
    bool framebuffer;
    const char *why;
  } cases[] = {
      {{}, {}, false, false, "no devices"},
      {{"dri/card0"}, {}, true, false, "a DRM node"},
      {{"dri/card1"}, {}, true, false, "... of another number"},
      {{"dri/renderD128"}, {}, false, false, "a render node alone cannot drive a screen"},
      {{"dri/renderD128", "dri/card0"}, {}, true, false, "a render node beside a DRM node"},
      {{}, {"dri", "dri/card0"}, false, false, "a DRM node that cannot be opened (here a folder)"},
      {{"fb0"}, {}, false, true, "the framebuffer"},
      {{"fb1"}, {}, false, false, "another framebuffer: Qt opens fb0"},
      {{"fb0", "dri/card0"}, {}, true, true, "both"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TempDir devices;
    for (const std::string &folder : c.folders)
      std::filesystem::create_directories(devices.path() / folder);
    for (const std::string &file : c.files) {
      std::filesystem::create_directories((devices.path() / file).parent_path());
      write_file((devices.path() / file).string(), "");
    }
    const std::string root = devices.path().string();
    EXPECT_EQ(platform::display_device_opens(DisplayDevice::kDrm, root), c.drm);
    EXPECT_EQ(platform::display_device_opens(DisplayDevice::kFramebuffer, root), c.framebuffer);
    EXPECT_FALSE(platform::display_device_opens(DisplayDevice::kNone, root));
  }
}

// An X server's acceptance: its header, then the fixed part whose byte 28
// counts the server's screens, then the rest of the reply.
std::vector<unsigned char> acceptance(unsigned char screens, unsigned char units) {
  std::vector<unsigned char> bytes = {1, 0, 11, 0, 0, 0, units, 0};
  bytes.resize(8 + 4u * units, 0);
  if (bytes.size() > 28)
    bytes[28] = screens;
  return bytes;
}

TEST(X11Setup, TheScreensOfAnAcceptance) {
  const std::vector<unsigned char> one = acceptance(1, 8);
  EXPECT_EQ(platform::x11_read_setup_reply(one.data(), one.size()).answer, platform::X11Setup::kAccepted);
  EXPECT_EQ(platform::x11_setup_screens(one.data(), one.size()), 1);
  const std::vector<unsigned char> two = acceptance(2, 30);
  EXPECT_EQ(platform::x11_setup_screens(two.data(), two.size()), 2);
  EXPECT_EQ(platform::x11_setup_screens(two.data(), platform::kX11SetupFixedSize), 2)
      << "the fixed part is enough";
  EXPECT_EQ(platform::x11_setup_screens(two.data(), platform::kX11SetupFixedSize - 1), -1) << "cut short";
  const std::vector<unsigned char> none = acceptance(0, 8);
  EXPECT_EQ(platform::x11_setup_screens(none.data(), none.size()), 0);
  // An acceptance too short for its fixed part is no X server's.
  const std::vector<unsigned char> shortOne = acceptance(1, 7);
  EXPECT_EQ(platform::x11_read_setup_reply(shortOne.data(), shortOne.size()).answer,
            platform::X11Setup::kNone);
  EXPECT_EQ(platform::x11_setup_screens(shortOne.data(), shortOne.size()), -1);
  // A refusal has no screens.
  std::vector<unsigned char> refusal = acceptance(1, 8);
  refusal[0] = 0;
  EXPECT_EQ(platform::x11_setup_screens(refusal.data(), refusal.size()), -1);
}

} // namespace
