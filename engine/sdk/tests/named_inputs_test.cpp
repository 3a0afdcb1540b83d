// Files a document or caller names, read by the SDK: a named pipe (root's
// own, or another user's in a shared sticky folder) or a device is refused
// at once by the streams, file: URIs and paths, and the refusal names the
// file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/sdk/fetch.h"
#include "tavro/sdk/istream.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace {

// For a hang: a busy machine never takes this long.
constexpr std::chrono::seconds kLimit(10);

// The text of a request's diagnostics, one per line.
std::string diagnostics_text(const FetchRequest *r) {
  std::string out;
  for (const Diagnostic *d = fetch_diagnostics(r); d != nullptr; d = d->next)
    out += std::to_string(d->code) + " " + (d->text != nullptr ? d->text : "") + "\n";
  return out;
}

// A read of path that must fail naming the path and what it is.
struct ReaderRow {
  const char *reader;
  std::function<std::string(const std::string &path)> fail_text; // "" when it did not fail
};

const ReaderRow kReaders[] = {
    {"istream_open_file",
     [](const std::string &path) -> std::string {
       err_set_code(0);
       InputStream *s = istream_open_file(path.c_str());
       if (s != nullptr) {
         istream_close(s);
         return "";
       }
       return std::to_string(err_get_code()) + " " + err_get_message();
     }},
    {"fetch_uri with a file: URI",
     [](const std::string &path) -> std::string {
       FetchRequest *r = fetch_request_new();
       int result = fetch_uri(r, ("file://" + path).c_str(), 10, -1, -1);
       std::string text = result == FETCH_FAILED ? diagnostics_text(r) : "";
       fetch_request_free(r);
       return text;
     }},
    {"fetch_uri of a name against a file: base (as <audio src> and <lexicon uri>)",
     [](const std::string &path) -> std::string {
       FetchRequest *r = fetch_request_new();
       std::string folder = path.substr(0, path.rfind('/') + 1);
       fetch_set_base_uri(r, ("file://" + folder + "doc.ssml").c_str());
       int result = fetch_uri(r, path.substr(path.rfind('/') + 1).c_str(), 10, -1, -1);
       std::string text = result == FETCH_FAILED ? diagnostics_text(r) : "";
       fetch_request_free(r);
       return text;
     }},
    {"fetch_uri with a file://localhost URI",
     [](const std::string &path) -> std::string {
       FetchRequest *r = fetch_request_new();
       int result = fetch_uri(r, ("file://localhost" + path).c_str(), 10, -1, -1);
       std::string text = result == FETCH_FAILED ? diagnostics_text(r) : "";
       fetch_request_free(r);
       return text;
     }},
};

// Runs every reader on path in a child bounded by kLimit; each must fail
// naming the path and with what.
void expect_refused_at_once(const std::string &path, const char *what) {
  for (const ReaderRow &row : kReaders) {
    SCOPED_TRACE(row.reader);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::finishes_within(kLimit, [&] {
      std::string text = row.fail_text(path);
      bool named = text.find(path) != std::string::npos && text.find(what) != std::string::npos;
      if (!named)
        std::fprintf(stderr, "%s: \"%s\"\n", path.c_str(), text.c_str());
      return named;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(kLimit));
  }
}

class NamedInputs : public ::testing::Test {
protected:
  testsupport::TempDir dir;
};

TEST_F(NamedInputs, APipeOfTheCallersIsRefusedAtOnce) {
  std::string pipe = dir.file("lexicon.pls");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  expect_refused_at_once(pipe, "is a named pipe");
}

TEST_F(NamedInputs, AnotherUsersPipeInASharedFolderIsRefusedAtOnce) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to read beside another user");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  TAVRO_REQUIRE(testsupport::others_can_reach(shared), "a temporary folder other users can reach");
  std::string pipe = shared + "/clip.wav";
  ASSERT_TRUE(testsupport::run_as_nobody([&] { return ::mkfifo(pipe.c_str(), 0666) == 0; }));
  expect_refused_at_once(pipe, "is a named pipe");
}

TEST_F(NamedInputs, ADeviceIsRefused) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to make a device node");
  // A node of the test's own that acts as /dev/zero, which would never end.
  std::string device = dir.file("zero.wav");
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0644, ::makedev(1, 5)), 0);
  expect_refused_at_once(device, "is a character device");
}

TEST_F(NamedInputs, RegularFilesStillRead) {
  std::string path = dir.file("clip name.txt");
  testsupport::write_file(path, "bytes");
  InputStream *s = istream_open_file(path.c_str());
  ASSERT_NE(s, nullptr);
  istream_read_all(s);
  EXPECT_EQ(std::string(istream_current(s), istream_available(s)), "bytes");
  istream_close(s);
  // A space is escaped in a resolved URI and unescaped for the file.
  FetchRequest *r = fetch_request_new();
  fetch_set_base_uri(r, ("file://" + dir.path().string() + "/doc.ssml").c_str());
  ASSERT_EQ(fetch_uri(r, "clip name.txt", 10, -1, -1), FETCH_DONE) << diagnostics_text(r);
  const FetchedData *d = fetch_data(r);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(d->data), d->length), "bytes");
  fetch_request_free(r);
  // A file: URI naming another host is not a local file, and libcurl no
  // longer reads files.
  r = fetch_request_new();
  EXPECT_EQ(fetch_uri(r, ("file://elsewhere" + path).c_str(), 10, -1, -1), FETCH_FAILED);
  EXPECT_EQ(fetch_data(r), nullptr);
  fetch_request_free(r);
}

} // namespace
