// The SdkApi table and SDK instances.
#include <gtest/gtest.h>

#include <cstring>

#include "tavro/core/error.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/params.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/sdk/session.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"

namespace {

// The table is first filled with the byte 0xA5 so that any slot sdk_api_fill leaves unwritten
// still holds that pattern. The test then reads the table as 24 pointer-sized slots, so it assumes
// SdkApi is laid out as exactly that many pointers, in this order.
TEST(SdkApi, FillWritesEverySlotInOrder) {
  SdkApi api;
  std::memset(&api, 0xA5, sizeof api);
  EXPECT_EQ(sdk_api_fill(&api), &api);
  void *slots[24];
  std::memcpy(slots, &api, sizeof slots);
  // The comparison value is built from the same fill byte, so a slot left unwritten compares equal
  // to it and is reported by its index.
  void *untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  for (int i = 0; i < 24; ++i)
    EXPECT_NE(slots[i], untouched) << "slot " << i;

  // The entries this build has, in their slots.
  EXPECT_EQ(slots[0], reinterpret_cast<void *>(sdk_instance_create));
  EXPECT_EQ(slots[1], reinterpret_cast<void *>(sdk_instance_free));
  // Slot 2 is not compared by identity here, and neither are slots 13 and 14; those two only have
  // to differ from the fill pattern. The reserved entries are checked by name at the end of the
  // test.
  EXPECT_EQ(slots[3], reinterpret_cast<void *>(err_get_code));
  EXPECT_EQ(slots[4], reinterpret_cast<void *>(err_get_message));
  EXPECT_EQ(slots[5], reinterpret_cast<void *>(sdk_voice_load));
  EXPECT_EQ(slots[6], reinterpret_cast<void *>(sdk_voice_unload));
  EXPECT_EQ(slots[7], reinterpret_cast<void *>(sdk_voice_param));
  EXPECT_EQ(slots[8], reinterpret_cast<void *>(sdk_userlex_add));
  EXPECT_EQ(slots[9], reinterpret_cast<void *>(sdk_userlex_remove));
  EXPECT_EQ(slots[10], reinterpret_cast<void *>(sdk_userlex_save));
  EXPECT_EQ(slots[11], reinterpret_cast<void *>(sdk_userlex_load));
  EXPECT_EQ(slots[12], reinterpret_cast<void *>(sdk_userlex_clear));
  // Slots 15 to 21 hold the session and chunk entries, in the order the table declares them.
  EXPECT_EQ(slots[15], reinterpret_cast<void *>(sdk_session_create));
  EXPECT_EQ(slots[16], reinterpret_cast<void *>(sdk_session_free));
  EXPECT_EQ(slots[17], reinterpret_cast<void *>(sdk_synth_to_buffer));
  EXPECT_EQ(slots[18], reinterpret_cast<void *>(sdk_synth_chunk));
  EXPECT_EQ(slots[19], reinterpret_cast<void *>(sdk_chunk_free));
  EXPECT_EQ(slots[20], reinterpret_cast<void *>(sdk_session_skip));
  EXPECT_EQ(slots[21], reinterpret_cast<void *>(sdk_session_next_message));
  // Reserved slots hold an entry that fails cleanly if it is ever called.
  for (sdk_reserved_fn f : {api.reserved2, api.reserved22, api.reserved23}) {
    // Each reserved entry must be non-null and must return 0 when called with no arguments.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), 0);
  }
}

// The live count is process-wide, so the test reads it first and checks differences from it rather
// than absolute values.
TEST(SdkInstance, CreateAndFreeThroughTheTable) {
  SdkApi api;
  sdk_api_fill(&api);
  int before = sdk_instance_live_count();
  SdkInstance *a = api.instance_create(nullptr);
  // A non-null configuration string is accepted as well; the test only checks that creation
  // succeeds with it.
  SdkInstance *b = api.instance_create("ignored configuration");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->tag, kSdkInstanceTag);
  EXPECT_EQ(sdk_instance_live_count(), before + 2);
  EXPECT_EQ(sdk_instance_voice_count(a), 0);

  // A successful free leaves the caller's error word alone.
  err_set_code(ERR_ABORTED);
  // The free entries return 1 on success and 0 when they refuse.
  EXPECT_EQ(api.instance_free(a), 1);
  EXPECT_EQ(api.last_error_code(), ERR_ABORTED);
  EXPECT_EQ(sdk_instance_live_count(), before + 1);
  EXPECT_EQ(api.instance_free(b), 1);
  EXPECT_EQ(sdk_instance_live_count(), before);
}

// Freeing null counts as a success: it returns 1 and leaves the error word untouched.
TEST(SdkInstance, FreeOfNullDoesNothing) {
  err_set_code(ERR_ABORTED);
  EXPECT_EQ(sdk_instance_free(nullptr), 1);
  EXPECT_EQ(err_get_code(), ERR_ABORTED);
}

// One real instance is kept live so that the refusal below comes from the tag check. With a live
// count of 0, the same call would fail with ERR_INTERNAL instead, as the next test shows.
TEST(SdkInstance, FreeRefusesWhatIsNotALiveInstance) {
  SdkInstance *keep = sdk_instance_create(nullptr); // so the live count is not 0
  SdkInstance fake{};
  fake.tag = 0x12345678u;
  EXPECT_EQ(sdk_instance_free(&fake), 0);
  EXPECT_EQ(err_get_code(), ERR_INVALID_ARG);
  EXPECT_STREQ(err_get_message(), "Invalid argument");
  EXPECT_EQ(sdk_instance_free(keep), 1);
}

// This requires that no instance is live at this point, so it depends on the tests before it
// freeing everything they created. An object with the right tag that was never created would take
// the count below 0, and the free is refused with ERR_INTERNAL.
TEST(SdkInstance, FreeBelowZeroIsRefused) {
  ASSERT_EQ(sdk_instance_live_count(), 0);
  SdkInstance fake{};
  fake.tag = kSdkInstanceTag;
  EXPECT_EQ(sdk_instance_free(&fake), 0);
  EXPECT_EQ(err_get_code(), ERR_INTERNAL);
  EXPECT_STREQ(err_get_message(), "Free instances below 0");
}

// The handles are plain addresses and are never dereferenced here. The voice list compares
// pointers only: it keeps duplicates, and a removal takes out a single matching entry.
TEST(SdkInstance, VoiceListAddsAndRemovesByIdentity) {
  SdkInstance *instance = sdk_instance_create(nullptr);
  auto *a = reinterpret_cast<VoiceHandle *>(0x1000);
  auto *b = reinterpret_cast<VoiceHandle *>(0x2000);
  sdk_instance_add_voice(instance, a);
  sdk_instance_add_voice(instance, b);
  sdk_instance_add_voice(instance, a);
  EXPECT_EQ(sdk_instance_voice_count(instance), 3);
  sdk_instance_remove_voice(instance, a); // the first of the two only
  EXPECT_EQ(sdk_instance_voice_count(instance), 2);
  sdk_instance_remove_voice(instance, reinterpret_cast<VoiceHandle *>(0x3000)); // absent: no change
  EXPECT_EQ(sdk_instance_voice_count(instance), 2);

  // An instance with voices is not freed under them.
  EXPECT_EQ(sdk_instance_free(instance), 0);
  // The refused free leaves the instance whole, with its tag still set, so it can be freed once
  // its voices are gone.
  EXPECT_EQ(err_get_code(), ERR_INVALID_ARG);
  EXPECT_STREQ(err_get_message(), "Instance still has loaded voices");
  EXPECT_EQ(instance->tag, kSdkInstanceTag);
  // The list still holds one a and one b, and both must go before the free succeeds.
  sdk_instance_remove_voice(instance, a);
  sdk_instance_remove_voice(instance, b);
  EXPECT_EQ(sdk_instance_free(instance), 1);
}

} // namespace
