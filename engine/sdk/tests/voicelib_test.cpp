// Loading and unloading voice libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sdk_test_support.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/voice_lib.h"
#include "tavro/sdk/instance.h"
#include "tavro/sdk/sdk_api.h"
#include "tavro/sdk/userlex.h"
#include "tavro/sdk/voicelib.h"
#include "tavro/testsupport/wait.h"
#include "voicelib_internal.h"

namespace {

namespace fs = std::filesystem;
using sdktest::VoiceFiles;

class VoiceLib : public ::testing::Test {
protected:
  void SetUp() override {
    // sdk_api_fill must run before anything else, because every call in these tests goes through
    // the api table rather than the SDK functions directly.
    sdk_api_fill(&api);
    instance = api.instance_create(nullptr);
    ASSERT_NE(instance, nullptr);
  }
  // instance_free returns 1 only when the instance can go. It returns 0 while a voice is still
  // loaded, so each test has to unload every voice it loaded or this expectation fails.
  void TearDown() override { EXPECT_EQ(api.instance_free(instance), 1) << api.last_error_text(); }
  SdkApi api{};
  SdkInstance *instance = nullptr;
};

TEST_F(VoiceLib, LoadsAndUnloadsThroughTheTable) {
  VoiceFiles files;
  // These are the default voice files: the good library build and its unit database, in a folder
  // of their own.
  VoiceHandle *v = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
  ASSERT_NE(v, nullptr) << api.last_error_text();
  EXPECT_EQ(v->instance, instance);
  EXPECT_STREQ(v->name, "testvoice");
  EXPECT_EQ(v->sample_rate, 16000);
  EXPECT_EQ(sdk_voice_sample_rate(v), 16000);
  EXPECT_STREQ(v->descriptor->version, "1.6.15");
  ASSERT_NE(v->user_lexicon, nullptr);
  // The user lexicon array exists from the start but is empty, so its first slot is already the
  // terminating null.
  EXPECT_EQ(v->user_lexicon[0], nullptr);
  // The language lexicon that is loaded along with the voice holds exactly one entry for these
  // test files.
  EXPECT_EQ(userlex_entries_count(v->context->language_lexicon), 1);
  // The unit database path reaches the voice object unchanged, as its "vox_path" feature.
  EXPECT_STREQ(feats_param_string(v->context->voice_object->feats, "vox_path", ""), files.vox.c_str());
  EXPECT_EQ(sdk_instance_voice_count(instance), 1);
  // library_mapped_from tells whether any library from the test folder is currently mapped into
  // the process.
  EXPECT_TRUE(sdktest::library_mapped_from(files.dir.path()));
  // The test library appends each register and unregister call to a log, so the log shows the
  // order in which they ran.
  EXPECT_EQ(files.log(), "register\n");

  // The instance is not freed under its voice.
  EXPECT_EQ(api.instance_free(instance), 0);
  // The refused free reports an invalid argument and leaves both the instance and its voice
  // usable, so the unload below still works.
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);

  // Unloading calls the library's unregister before the library is unmapped, which is why the log
  // gains "unregister" and the mapping is gone afterwards.
  EXPECT_EQ(api.voice_unload(v), 1);
  EXPECT_EQ(files.log(), "register\nunregister\n");
  EXPECT_EQ(sdk_instance_voice_count(instance), 0);
  EXPECT_FALSE(sdktest::library_mapped_from(files.dir.path()));
  // Unloading a null handle counts as success.
  EXPECT_EQ(api.voice_unload(nullptr), 1);
}

TEST_F(VoiceLib, TwoVoicesInOneInstance) {
  VoiceFiles files;
  VoiceHandle *a = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
  VoiceHandle *b = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two loads of the same library file each build a separate voice object.
  EXPECT_NE(a->context->voice_object, b->context->voice_object);
  EXPECT_EQ(sdk_instance_voice_count(instance), 2);
  EXPECT_EQ(api.voice_unload(a), 1);
  EXPECT_TRUE(sdktest::library_mapped_from(files.dir.path())); // still used by b
  EXPECT_EQ(api.voice_unload(b), 1);
  EXPECT_FALSE(sdktest::library_mapped_from(files.dir.path()));
}

// Every failing load: the code, the text (or its beginning), and nothing left
// loaded.
TEST_F(VoiceLib, FailureRows) {
  // One row per failing load. variant picks the test library build, prefix_only compares only the
  // start of the message because the operating system's text follows it, and drop_lexicon makes
  // the failure come after the voice was built.
  struct Case {
    const char *name;
    const char *variant;
    const char *vox_content; // null: no unit database file
    bool relative_path;
    bool drop_lexicon;
    int code;
    const char *text; // the whole text, with %s for the folder
    bool prefix_only;
  } cases[] = {
      {"relative path", "good", "vox", true, false, ERR_OS, "dlopen() failed with error code 87", true},
      {"no register_voice", "noregister", "vox", false, false, ERR_OS, "dlsym() failed with error code 127",
       true},
      {"no voice_lib", "novoicelib", "vox", false, false, ERR_OS, "dlsym() failed with error code 127", true},
      {"no version text", "noversion", "vox", false, false, ERR_LOAD_VOICE, "Missing voice library version",
       false},
      {"longer version", "longversion", "vox", false, false, ERR_LOAD_VOICE,
       "Voice library version mismatch: got 1.6.150, required 1.6.15", false},
      {"shorter version", "shortversion", "vox", false, false, ERR_LOAD_VOICE,
       "Voice library version mismatch: got 1.6.1, required 1.6.15", false},
      {"other version", "otherversion", "vox", false, false, ERR_LOAD_VOICE,
       "Voice library version mismatch: got 1.7.15, required 1.6.15", false},
      {"no ranges", "noranges", "vox", false, false, ERR_INTERNAL, "Invalid voice library", false},
      {"missing unit database", "good", nullptr, false, false, ERR_LOAD_VOICE, "The vox file does not exist",
       false},
      {"refused with a system error", "good", "refuse 5", false, false, ERR_OS,
       "register_voice() failed with error code 5: ", true},
      {"refused without a reason", "good", "refuse 0", false, false, ERR_LOAD_VOICE, "Failed to load voice",
       false},
      {"no language lexicon", "good", "vox", false, true, ERR_OS, "File not found: %s/lang_xx_tv.dat", false},
  };
  // Each row gets fresh files, so a file removed or rewritten for one row never affects the next.
  for (const Case &c : cases) {
    VoiceFiles files(c.variant);
    if (c.vox_content == nullptr)
      sdktest::fs::remove(files.vox);
    else
      sdktest::write_file(files.vox, c.vox_content);
    // Without the tagged lexicon, register_voice still succeeds, so the load fails only
    // afterwards.
    if (c.drop_lexicon)
      sdktest::fs::remove(files.dir.file(sdktest::kTaggedLexicon));
    // A bare file name without a folder is used for the relative path row.
    std::string library = c.relative_path ? "testvoice_good.so" : files.library;
    // The error code is cleared so that a code left over from an earlier row cannot satisfy the
    // check below.
    err_set_code(0);
    EXPECT_EQ(api.voice_load(instance, library.c_str(), files.vox.c_str()), nullptr) << c.name;
    EXPECT_EQ(api.last_error_code(), c.code) << c.name;
    std::string expected = c.text;
    // Only the first %s is replaced. For example, "File not found: %s/lang_xx_tv.dat" becomes the
    // folder path followed by "/lang_xx_tv.dat".
    std::size_t at = expected.find("%s");
    if (at != std::string::npos)
      expected.replace(at, 2, files.dir.path().string());
    std::string message = api.last_error_text();
    if (c.prefix_only) {
      // rfind(expected, 0) is 0 exactly when the message begins with expected.
      EXPECT_EQ(message.rfind(expected, 0), 0u) << c.name << ": " << message;
    } else
      EXPECT_EQ(message, expected) << c.name;
    EXPECT_FALSE(sdktest::library_mapped_from(files.dir.path())) << c.name;
    EXPECT_EQ(sdk_instance_voice_count(instance), 0) << c.name;
    // A voice that was built is handed back before its library goes.
    if (c.drop_lexicon) {
      EXPECT_EQ(files.log(), "register\nunregister\n") << c.name;
    }
  }
}

TEST_F(VoiceLib, NullArguments) {
  VoiceFiles files;
  // A null instance and a null library path are both refused with the same code. The text is
  // checked only after the second one.
  EXPECT_EQ(api.voice_load(nullptr, files.library.c_str(), files.vox.c_str()), nullptr);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_EQ(api.voice_load(instance, nullptr, files.vox.c_str()), nullptr);
  EXPECT_EQ(api.last_error_code(), ERR_INVALID_ARG);
  EXPECT_STREQ(api.last_error_text(), "Invalid argument");
}

TEST_F(VoiceLib, NotALibrary) {
  VoiceFiles files;
  std::string text = files.dir.file("text.so");
  sdktest::write_file(text, "not a library");
  EXPECT_EQ(api.voice_load(instance, text.c_str(), files.vox.c_str()), nullptr);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  // Only the beginning is compared, because the rest of the message comes from the system's
  // loader.
  EXPECT_EQ(std::string(api.last_error_text()).rfind("dlopen() failed", 0), 0u) << api.last_error_text();
  std::string missing = files.dir.file("missing.so");
  EXPECT_EQ(api.voice_load(instance, missing.c_str(), files.vox.c_str()), nullptr);
  EXPECT_EQ(std::string(api.last_error_text()).rfind("dlopen() failed with error code 126", 0), 0u)
      << api.last_error_text();
}

// The end of the last byte a library's program headers map from its file
// (what follows, such as debugging sections, is never mapped).
std::uintmax_t mapped_end(const std::string &library) {
  // The whole file is read, and the 64-bit ELF header and each program header are copied out with
  // memcpy, so nothing assumes the string's bytes are aligned. For example, segments at offset 0
  // with 0x1000 bytes and at 0x2000 with 0x500 bytes give 0x2500.
  std::string bytes = sdktest::read_file(library);
  Elf64_Ehdr header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  std::uintmax_t end = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr p{};
    std::memcpy(&p, bytes.data() + header.e_phoff + i * sizeof p, sizeof p);
    // Only p_filesz counts. Memory beyond it in a segment is not backed by the file.
    end = std::max<std::uintmax_t>(end, p.p_offset + p.p_filesz);
  }
  return end;
}

// Ends a load that blocks: after a few seconds (stretched) it opens every named pipe
// among the paths for writing, which releases a reader blocked on it, and
// remembers that it had to.
class PipeWatch {
public:
  // The watcher thread starts at once and waits up to run_limit of 5 seconds for done_. It opens
  // the pipes only if that limit passes first.
  explicit PipeWatch(std::vector<std::string> paths) : paths_(std::move(paths)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      // With the predicate, wait_for returns true as soon as done_ is set, and the thread then
      // leaves without touching any path.
      if (done_cv_.wait_for(lock, testsupport::run_limit(std::chrono::seconds(5)), [this] { return done_; }))
        return;
      // timed_out_ is written under mutex_, and timed_out() reads it only after join, so the two
      // threads never race on it.
      timed_out_ = true;
      for (const std::string &path : paths_) {
        struct stat st {};
        // Missing paths and anything that is not a FIFO are skipped, because only opening a pipe
        // releases a blocked reader.
        if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
          continue;
        // O_NONBLOCK keeps this open from waiting for a reader itself. Opening the pipe lets a
        // reader blocked in open continue, and closing it right away gives that reader end of
        // file.
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
          ::close(fd);
      }
    });
  }
  // Whether the load was still running when the time was up (call once, after
  // the load).
  bool timed_out() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // done_ is set under the lock so the watcher's predicate sees it. The join must come before
      // reading timed_out_, and because a joined thread cannot be joined again, this may be called
      // only once.
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
    return timed_out_;
  }

private:
  std::vector<std::string> paths_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool timed_out_ = false;
  std::thread thread_;
};

// Files that are no voice library or unit database, refused before anything
// opens or maps them: a pipe never blocks, a library cut short never faults.
TEST_F(VoiceLib, RefusedBeforeOpening) {
  // make changes the files or the paths before the load. text is only the beginning of the
  // expected message.
  struct Case {
    const char *name;
    std::function<void(VoiceFiles &, std::string &library, std::string &vox)> make;
    int code;
    std::string text; // the text's beginning; %s for the folder
  } cases[] = {
      {"library is a pipe",
       [](VoiceFiles &f, std::string &library, std::string &) {
         library = f.dir.file("pipe.so");
         // An ASSERT inside the lambda returns only from the lambda, so the row still runs its
         // load and checks.
         ASSERT_EQ(mkfifo(library.c_str(), 0600), 0);
       },
       ERR_OS, "dlopen() failed with error code 11: "},
      {"library is a folder",
       [](VoiceFiles &f, std::string &library, std::string &) { library = f.dir.path(); }, ERR_OS,
       "dlopen() failed with error code 5: "},
      {"library is a device",
       [](VoiceFiles &, std::string &library, std::string &) { library = "/dev/zero"; }, ERR_OS,
       "dlopen() failed with error code 11: "},
      {"library cut to 10 bytes",
       [](VoiceFiles &f, std::string &, std::string &) { fs::resize_file(f.library, 10); }, ERR_OS,
       "dlopen() failed with error code 11: "},
      {"library cut to its ELF header",
       [](VoiceFiles &f, std::string &, std::string &) { fs::resize_file(f.library, 64); }, ERR_OS,
       "dlopen() failed with error code 11: "},
      {"library cut to 4 KiB",
       [](VoiceFiles &f, std::string &, std::string &) { fs::resize_file(f.library, 4096); }, ERR_OS,
       "dlopen() failed with error code 11: "},
      {"library cut to 64 KiB",
       [](VoiceFiles &f, std::string &, std::string &) { fs::resize_file(f.library, 65536); }, ERR_OS,
       "dlopen() failed with error code 11: "},
      {"library cut in the middle of what it maps",
       [](VoiceFiles &f, std::string &, std::string &) {
         // For example, a mapped end of 0x2500 cuts the file to 0x1280 bytes, inside the last
         // segment.
         fs::resize_file(f.library, mapped_end(f.library) / 2);
       },
       ERR_OS, "dlopen() failed with error code 11: "},
      {"library one byte short of what it maps",
       [](VoiceFiles &f, std::string &, std::string &) {
         // One byte short means the last segment's file bytes lack only their final byte.
         fs::resize_file(f.library, mapped_end(f.library) - 1);
       },
       ERR_OS, "dlopen() failed with error code 11: "},
      {"unit database is a pipe",
       [](VoiceFiles &f, std::string &, std::string &vox) {
         vox = f.dir.file("pipe.vox");
         ASSERT_EQ(mkfifo(vox.c_str(), 0600), 0);
       },
       ERR_LOAD_VOICE, "The vox file is not a regular file: %s/pipe.vox"},
      {"unit database is a folder",
       [](VoiceFiles &f, std::string &, std::string &vox) { vox = f.dir.path(); }, ERR_LOAD_VOICE,
       "The vox file is not a regular file: %s"},
      {"unit database path is empty", [](VoiceFiles &, std::string &, std::string &vox) { vox = ""; },
       ERR_INVALID_ARG, "The vox file path is empty"},
  };
  for (const Case &c : cases) {
    VoiceFiles files;
    // The paths start out as the good files, and make replaces only what its row needs.
    std::string library = files.library;
    std::string vox = files.vox;
    c.make(files, library, vox);
    // Both paths are watched, so a load blocked on either pipe is released.
    PipeWatch watch({library, vox});
    err_set_code(0);
    EXPECT_EQ(api.voice_load(instance, library.c_str(), vox.c_str()), nullptr) << c.name;
    // timed_out() has to come right after the load, since it stops and joins the watcher before
    // the remaining checks.
    EXPECT_FALSE(watch.timed_out()) << c.name << ": the load blocked";
    EXPECT_EQ(api.last_error_code(), c.code) << c.name;
    std::string expected = c.text;
    if (std::size_t at = expected.find("%s"); at != std::string::npos)
      expected.replace(at, 2, files.dir.path().string());
    std::string message = api.last_error_text();
    EXPECT_EQ(message.rfind(expected, 0), 0u) << c.name << ": " << message;
    EXPECT_FALSE(sdktest::library_mapped_from(files.dir.path())) << c.name;
    // An empty log shows that register_voice never ran for the refused files.
    EXPECT_EQ(files.log(), "") << c.name << ": the voice was never registered";
    EXPECT_EQ(sdk_instance_voice_count(instance), 0) << c.name;
  }
}

TEST_F(VoiceLib, NullUnitDatabaseIsPassedOn) {
  // Without a unit database path the lexicon is looked for beside the library.
  VoiceFiles files;
  VoiceHandle *v = api.voice_load(instance, files.library.c_str(), nullptr);
  ASSERT_NE(v, nullptr) << api.last_error_text();
  // A null unit database path is accepted and passed through, and the feature then reads as the
  // text "(null)".
  EXPECT_STREQ(feats_param_string(v->context->voice_object->feats, "vox_path", ""), "(null)");
  EXPECT_EQ(api.voice_unload(v), 1);
}

// The nounregister build lacks the unregister export. Unloading it returns 0 with the dlsym error,
// yet the library is unmapped and the voice removed, so TearDown's free still succeeds.
TEST_F(VoiceLib, UnloadWithoutUnregisterStillFreesEverything) {
  VoiceFiles files("nounregister");
  VoiceHandle *v = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
  ASSERT_NE(v, nullptr) << api.last_error_text();
  EXPECT_EQ(api.voice_unload(v), 0);
  EXPECT_EQ(api.last_error_code(), ERR_OS);
  EXPECT_EQ(std::string(api.last_error_text()).rfind("dlsym() failed with error code 127", 0), 0u)
      << api.last_error_text();
  EXPECT_FALSE(sdktest::library_mapped_from(files.dir.path()));
  EXPECT_EQ(sdk_instance_voice_count(instance), 0);
}

TEST_F(VoiceLib, QualityBaseFromTheVoicesBeam) {
  struct Case {
    const char *variant;
    int base;
    int beam_at_load;
  } cases[] = {{"good", 50, 50}, {"nobeam", 50, -1}};
  for (const Case &c : cases) {
    VoiceFiles files(c.variant);
    VoiceHandle *v = api.voice_load(instance, files.library.c_str(), files.vox.c_str());
    ASSERT_NE(v, nullptr) << api.last_error_text();
    // In both builds the quality base is 50. Without a beam, beam_at_load is -1 while the base
    // stays 50.
    EXPECT_EQ(v->context->quality_base, c.base) << c.variant;
    EXPECT_EQ(v->context->beam_at_load, c.beam_at_load) << c.variant;
    EXPECT_EQ(api.voice_unload(v), 1);
  }
}

} // namespace
