// Engine parameters through "get:"/"set:" commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk_test_support.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/voice_lib.h"
#include "tavro/sdk/fetch.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/params.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/sdk/voicelib.h"

namespace {

// Fixture whose helpers send command strings through api.voice_param on the loaded voice; every
// call returns 1 on success and 0 on failure, and on failure the error code is read back
// separately.
class Params : public sdktest::LoadedVoice {
protected:
  // Runs a command with an int value; the result.
  int run(const std::string &command, std::int32_t *value) {
    // voice_param is handed a writable char buffer, so the command is copied rather than passing
    // the caller's const string.
    std::string copy = command;
    return api.voice_param(voice, copy.data(), value);
  }
  // The int a get command writes, or INT32_MIN when it fails.
  std::int32_t get(const std::string &command) {
    // INT32_MIN is the failure marker; no range tested here reaches it, so a real value never
    // collides with it.
    std::int32_t v = INT32_MIN;
    // The value is returned only when the call reports 1, so a stale or partly written v is never
    // passed on.
    return run(command, &v) == 1 ? v : INT32_MIN;
  }
  int set(const std::string &command, std::int32_t value) { return run(command, &value); }
  // Text parameters take the address of a char pointer, not the text itself, for both set and get.
  int set_text(const std::string &command, const char *text) {
    std::string copy = command;
    return api.voice_param(voice, copy.data(), &text);
  }
  std::string get_text(const std::string &command) {
    const char *text = nullptr;
    std::string copy = command;
    // "<failed>", "<null>" and "" stay distinct, so a test can tell a failed call from a null
    // result and from the empty text.
    if (api.voice_param(voice, copy.data(), &text) != 1)
      return "<failed>";
    return text != nullptr ? text : "<null>";
  }
  // Reaches through the voice into its features, where the engine keeps the internal forms that
  // the public values are turned into.
  features *feats() { return voice->context->voice_object->feats; }
};

TEST_F(Params, IntParametersReadTheirDefaultsAndRanges) {
  struct Case {
    const char *name;
    std::int32_t value, min, max, def;
  } cases[] = {
      {"volume", 79, 1, 99, 79},
      {"dur_stretch", 60, 1, 99, 60},
      {"pitch_stretch", 50, 1, 99, 50},
      {"sentence_break", 400, 0, 60000, 400},
      {"paragraph_break", 650, 0, 60000, 650},
      {"max_sentence_length", 1000, 1, 2147483647, 1000},
      {"max_word_length", 100, 1, 2147483647, 100},
      {"quality", 9, 1, 10, 9},
      {"responsiveness", 0, 0, 1, 0},
  };
  // Each parameter is checked for its current value and its three suffixes; the current value
  // equals the default because nothing has been set yet.
  for (const Case &c : cases) {
    std::string n = c.name;
    EXPECT_EQ(get("get:" + n), c.value) << n;
    EXPECT_EQ(get("get:" + n + ":min"), c.min) << n;
    EXPECT_EQ(get("get:" + n + ":max"), c.max) << n;
    EXPECT_EQ(get("get:" + n + ":def"), c.def) << n;
    EXPECT_EQ(get("get:" + n + ":"), c.value) << n; // an empty third component is no suffix
  }
}

TEST_F(Params, OtherParametersReadTheirDefaults) {
  EXPECT_EQ(get_text("get:text_encoding"), "UTF-8");
  EXPECT_EQ(get_text("get:base_uri"), "");
  EXPECT_EQ(get_text("get:input_type"), "");
  EXPECT_EQ(get_text("get:dict_insert_id"), "");
  EXPECT_EQ(get_text("get:text_encoding:def"), "UTF-8");
  // Pointer parameters are read into a void pointer; it starts at 1 so the check below proves the
  // get really wrote nullptr.
  for (const char *name : {"get:fetch_function", "get:fetch_user_data", "get:fetch_function:def"}) {
    void *p = reinterpret_cast<void *>(1);
    std::string c = name;
    EXPECT_EQ(api.voice_param(voice, c.data(), &p), 1) << name;
    EXPECT_EQ(p, nullptr) << name;
  }
  // The -1 fallback is returned only for a missing feature, so a match shows the feature exists
  // with that value.
  EXPECT_FLOAT_EQ(feats_param_float(feats(), "pause_base_len", -1.0f), 0.0f);
  // Internal forms of the defaults.
  EXPECT_FLOAT_EQ(feats_param_float(feats(), "amplify", -1.0f), 0.8f);
  // The public sentence_break 400 is stored scaled by a thousandth, as 0.4.
  EXPECT_FLOAT_EQ(feats_param_float(feats(), "eng_sentence_break", -1.0f), 0.4f);
  EXPECT_EQ(feats_param_int(feats(), "viterbi_beam", 0), 50);
  EXPECT_EQ(feats_param_int(feats(), "tb_min_distance", 0), -1);
}

TEST_F(Params, SetThenGet) {
  struct Case {
    const char *command;
    std::int32_t value;
    int code; // 0 when the set succeeds
    std::int32_t read_back;
  } cases[] = {
      {"set:volume", 99, 0, 99},
      {"set:volume", 1, 0, 1},
      {"set:volume", 40, 0, 40},
      {"set:volume", 0, ERR_RANGE, 79},
      {"set:volume", 100, ERR_RANGE, 79},
      {"set:dur_stretch", 30, 0, 30},
      {"set:pitch_stretch", 99, 0, 99},
      {"set:sentence_break", 60000, 0, 60000},
      {"set:sentence_break", 60001, ERR_RANGE, 400},
      {"set:sentence_break", -1, ERR_RANGE, 400},
      {"set:sentence_break", 0, 0, 0},
      {"set:paragraph_break", 1234, 0, 1234},
      {"set:max_word_length", 0, ERR_RANGE, 100},
      {"set:max_word_length", 7, 0, 7},
      {"set:max_sentence_length", 2147483647, 0, 2147483647},
      {"set:quality", 10, 0, 10},
      {"set:quality", 1, 0, 1},
      {"set:quality", 9, 0, 9},
      {"set:quality", 5, 0, 5},
      {"set:quality", 0, ERR_RANGE, 9},
      {"set:quality", 11, ERR_RANGE, 9},
      {"set:responsiveness", 1, 0, 1},
      {"set:responsiveness", 2, ERR_RANGE, 0},
  };
  // Parameters are reset before each case, so a rejected set reads back the default; for example
  // volume 0 fails with ERR_RANGE and reads back 79.
  for (const Case &c : cases) {
    ASSERT_EQ(voice_reset_params(voice), 1);
    std::string command = c.command;
    int ok = set(command, c.value);
    // Success is 1 and failure 0, whatever the error code.
    EXPECT_EQ(ok, c.code == 0 ? 1 : 0) << command << " " << c.value;
    if (c.code != 0) {
      EXPECT_EQ(api.last_error_code(), c.code) << command << " " << c.value;
    }
    // Dropping the first three characters turns "set:volume" into ":volume", so the read-back uses
    // the matching get command.
    EXPECT_EQ(get("get" + command.substr(3)), c.read_back) << command << " " << c.value;
  }
}

// The sets accumulate with no reset between them; each check reads the feature the set just before
// it wrote.
TEST_F(Params, StoredForms) {
  ASSERT_EQ(set("set:volume", 99), 1);
  EXPECT_FLOAT_EQ(feats_param_float(feats(), "amplify", -1.0f), 1.0f);
  ASSERT_EQ(set("set:volume", 1), 1);
  EXPECT_FLOAT_EQ(feats_param_float(feats(), "amplify", -1.0f), 0.0f);
  ASSERT_EQ(set("set:quality", 10), 1);
  EXPECT_EQ(feats_param_int(feats(), "viterbi_beam", 0), -1);
  ASSERT_EQ(set("set:quality", 1), 1);
  EXPECT_EQ(feats_param_int(feats(), "viterbi_beam", 0), 25);
  ASSERT_EQ(set("set:responsiveness", 1), 1);
  EXPECT_EQ(feats_param_int(feats(), "tb_min_distance", 0), 9);
  // Although sentence_break is stored scaled, 400 reads back as exactly 400.
  ASSERT_EQ(set("set:sentence_break", 400), 1);
  EXPECT_EQ(get("get:sentence_break"), 400);
}

// A set with a min, max or def suffix takes the value from the parameter's own range, so a null
// value pointer is accepted.
TEST_F(Params, SuffixSetsTakeTheirValueWithoutReadingThePointer) {
  struct Case {
    const char *command;
    const char *get;
    std::int32_t read_back;
  } cases[] = {
      {"set:volume:max", "get:volume", 99},
      {"set:volume:min", "get:volume", 1},
      {"set:volume:def", "get:volume", 79},
      {"set:sentence_break:max", "get:sentence_break", 60000},
      {"set:quality:min", "get:quality", 1},
      {"set:quality:max", "get:quality", 10},
      {"set:quality:def", "get:quality", 9},
      {"set:responsiveness:max", "get:responsiveness", 1},
      {"set:max_word_length:max", "get:max_word_length", 2147483647},
  };
  for (const Case &c : cases) {
    std::string command = c.command;
    EXPECT_EQ(api.voice_param(voice, command.data(), nullptr), 1) << c.command;
    EXPECT_EQ(get(c.get), c.read_back) << c.command;
  }
}

TEST_F(Params, TextParameters) {
  EXPECT_EQ(set_text("set:base_uri", "FILE:///tmp/doc.ssml"), 1); // the scheme's case is ignored
  EXPECT_EQ(get_text("get:base_uri"), "FILE:///tmp/doc.ssml");
  // An https URI is rejected with ERR_RANGE and leaves the earlier URI in place.
  EXPECT_EQ(set_text("set:base_uri", "https://example.org/"), 0);
  EXPECT_EQ(api.last_error_code(), ERR_RANGE);
  EXPECT_STREQ(api.last_error_text(), "Unsupported URI scheme; must be file:// or http://");
  EXPECT_EQ(get_text("get:base_uri"), "FILE:///tmp/doc.ssml"); // unchanged
  // The empty text is accepted and clears the base URI.
  EXPECT_EQ(set_text("set:base_uri", ""), 1);
  EXPECT_EQ(get_text("get:base_uri"), "");

  // The MIME type's case is ignored; the get below returns the last accepted type, since the
  // rejected text/html does not replace it.
  EXPECT_EQ(set_text("set:input_type", "Text/Plain"), 1);
  EXPECT_EQ(set_text("set:input_type", "application/ssml+xml"), 1);
  EXPECT_EQ(set_text("set:input_type", "text/html"), 0);
  EXPECT_STREQ(api.last_error_text(), "Unsupported MIME type");
  EXPECT_EQ(get_text("get:input_type"), "application/ssml+xml");

  // The encoding is stored as given, not rewritten to a canonical spelling.
  EXPECT_EQ(set_text("set:text_encoding", "utf-16le"), 1);
  EXPECT_EQ(get_text("get:text_encoding"), "utf-16le");
  EXPECT_EQ(set_text("set:text_encoding", "KLINGON-8"), 0);
  EXPECT_EQ(api.last_error_code(), ERR_RANGE);
  EXPECT_STREQ(api.last_error_text(), "Invalid character encoding");
  // A null text is rejected here with ERR_INVALID_ARG, unlike dict_insert_id below, which accepts
  // it.
  EXPECT_EQ(set_text("set:text_encoding", nullptr), 0);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  std::string def = "set:text_encoding:def";
  EXPECT_EQ(api.voice_param(voice, def.data(), nullptr), 1);
  EXPECT_EQ(get_text("get:text_encoding"), "UTF-8");
  std::string max = "set:text_encoding:max";
  // Only def is accepted as a suffix on this text parameter; max fails with ERR_INVALID_ARG.
  EXPECT_EQ(api.voice_param(voice, max.data(), nullptr), 0);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  // A text parameter also has no min to read, so the get fails.
  EXPECT_EQ(get_text("get:dict_insert_id:min"), "<failed>");

  EXPECT_EQ(set_text("set:dict_insert_id", "mine"), 1);
  EXPECT_EQ(get_text("get:dict_insert_id"), "mine");
  EXPECT_EQ(set_text("set:dict_insert_id", nullptr), 1); // a null text stores the empty text
  EXPECT_EQ(get_text("get:dict_insert_id"), "");
}

// Only the address of this stub matters; it is stored and read back as a pointer.
int fake_fetch(FetchInfo *, FetchedData *) { return 0; }

TEST_F(Params, PointerParameters) {
  void *fn = reinterpret_cast<void *>(&fake_fetch);
  std::string set_fn = "set:fetch_function";
  ASSERT_EQ(api.voice_param(voice, set_fn.data(), &fn), 1);
  void *read = nullptr;
  std::string get_fn = "get:fetch_function";
  ASSERT_EQ(api.voice_param(voice, get_fn.data(), &read), 1);
  EXPECT_EQ(read, fn);
  std::string def = "set:fetch_function:def";
  // The def suffix resets the fetch function to nullptr.
  ASSERT_EQ(api.voice_param(voice, def.data(), nullptr), 1);
  ASSERT_EQ(api.voice_param(voice, get_fn.data(), &read), 1);
  EXPECT_EQ(read, nullptr);
  std::string min = "set:fetch_user_data:min";
  // Pointer parameters reject min even when a place to write is given.
  EXPECT_EQ(api.voice_param(voice, min.data(), &read), 0);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
}

TEST_F(Params, BadCommands) {
  std::int32_t v = 5;
  // Rejected forms: a missing or uppercase verb, an unknown verb or name, an empty name, and a
  // suffix other than lowercase min, max or def.
  for (const char *command : {"", "set", "set:", "put:volume", "SET:volume", "get:loudness",
                              "get:volume:maximum", "get:volume:MIN", ":volume", "get::min"}) {
    // The error code is cleared first, so each ERR_INVALID_ARG must come from this call.
    err_set_code(0);
    std::string c = command;
    EXPECT_EQ(api.voice_param(voice, c.data(), &v), 0) << command;
    EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG) << command;
  }
  // Components after the third are ignored.
  EXPECT_EQ(get("get:volume:max:whatever"), 99);
  std::string c = "get:volume";
  // A null voice, a null command and, for a get, a null value pointer are each rejected with
  // ERR_INVALID_ARG.
  EXPECT_EQ(api.voice_param(nullptr, c.data(), &v), 0);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.voice_param(voice, nullptr, &v), 0);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.voice_param(voice, c.data(), nullptr), 0); // nowhere to write
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
}

TEST_F(Params, FlagSetter) {
  std::int32_t v = 1;
  // param_set_flag is called directly with the verb, name, suffix and value split apart; its
  // errors are read with err_get_code, not through the api.
  EXPECT_EQ(param_set_flag(voice, "set", "test_flag", nullptr, &v), 1);
  v = 7;
  EXPECT_EQ(param_set_flag(voice, "get", "test_flag", nullptr, &v), 1);
  EXPECT_EQ(v, 1);
  v = 2;
  // Only 0 and 1 are taken as flag values; 2 fails with ERR_RANGE.
  EXPECT_EQ(param_set_flag(voice, "set", "test_flag", nullptr, &v), 0);
  EXPECT_EQ(err_get_code(), ERR_RANGE);
  // The flag setter accepts no suffix, so def fails with ERR_INVALID_ARG.
  EXPECT_EQ(param_set_flag(voice, "get", "test_flag", "def", &v), 0);
  EXPECT_EQ(err_get_code(), ERR_INVALID_ARG);
}

TEST_F(Params, EveryRowResetsToItsDefault) {
  // The parameter table ends with a row whose public_name is null; n counts the rows before it.
  const EngineParameter *rows = engine_parameters();
  int n = 0;
  while (rows[n].public_name != nullptr)
    ++n;
  EXPECT_EQ(n, 15);
  ASSERT_EQ(set("set:volume", 3), 1);
  ASSERT_EQ(set_text("set:text_encoding", "ISO-8859-1"), 1);
  // A reset restores both an int and a text parameter to their table defaults.
  EXPECT_EQ(voice_reset_params(voice), 1);
  EXPECT_EQ(get("get:volume"), 79);
  EXPECT_EQ(get_text("get:text_encoding"), "UTF-8");
}

} // namespace
