// The SdkApi table.
#include "tavro/sdk/sdk_api.h"

#include "tavro/core/error.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/params.h"
#include "tavro/sdk/pls.h"
#include "tavro/sdk/session.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"

namespace {

// Fills the reserved slots: clients never call it; a call that happens anyway
// fails cleanly.
int sdk_reserved_entry() {
  // Sets ERR_INTERNAL and returns 0, so a stray call looks like an ordinary failure with an error
  // code to read.
  err_set_code(ERR_INTERNAL);
  return 0;
}

} // namespace

// Fills the caller's table in place with the SDK entry points and returns the same pointer; the
// error slots return what err_set_code and err_set_message recorded.
SdkApi *sdk_api_fill(SdkApi *api) {
  api->instance_create = sdk_instance_create;
  api->instance_free = sdk_instance_free;
  // Reserved slots 2, 22 and 23 point at the stub so a call through them still returns.
  api->reserved2 = sdk_reserved_entry;
  api->last_error_code = err_get_code;
  api->last_error_text = err_get_message;
  api->voice_load = sdk_voice_load;
  api->voice_unload = sdk_voice_unload;
  api->voice_param = sdk_voice_param;
  api->userlex_add = sdk_userlex_add;
  api->userlex_remove = sdk_userlex_remove;
  api->userlex_save = sdk_userlex_save;
  api->userlex_load = sdk_userlex_load;
  api->userlex_clear = sdk_userlex_clear;
  api->pls_load = sdk_pls_load;
  api->pls_unload = sdk_pls_unload;
  api->session_create = sdk_session_create;
  api->session_free = sdk_session_free;
  api->synth_to_buffer = sdk_synth_to_buffer;
  api->synth_chunk = sdk_synth_chunk;
  api->chunk_free = sdk_chunk_free;
  api->session_skip = sdk_session_skip;
  api->session_next_message = sdk_session_next_message;
  api->reserved22 = sdk_reserved_entry;
  api->reserved23 = sdk_reserved_entry;
  return api;
}
