// The one way of loading a voice: through the SDK's loader, so a
// library that the engine would refuse is refused here too, with the SDK's
// reason; or straight with the core, refused with the reason too.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tavro/voiceio/front_end.h"

namespace voiceio {
namespace {

TEST(LoadedVoice, RefusalsCarryTheLibraryAndTheSdksReason) {
  struct Case {
    const char *library;
    const char *why;
  } cases[] = {
      {"/nonexistent/libvoice.so", "a missing library"},
      {"/bin/sh", "a file that is no library"},
  };
  for (VoiceSettings settings : {VoiceSettings::kEngine, VoiceSettings::kOwn}) {
    for (const Case &c : cases) {
      try {
        LoadedVoice v(c.library, nullptr, settings);
        ADD_FAILURE() << c.why << " loaded";
      } catch (const std::runtime_error &e) {
        std::string what = e.what();
        std::string lead = "the voice \"" + std::string(c.library) + "\" cannot be loaded: ";
        EXPECT_EQ(what.rfind(lead, 0), 0u) << what;
        EXPECT_GT(what.size(), lead.size()) << c.why << ": no reason given";
      }
    }
  }
}

} // namespace
} // namespace voiceio
