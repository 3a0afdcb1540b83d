// Sessions through the SdkApi table with the fixture voice: offsets of the
// events in every input encoding, pulls of any size, skips and replays,
// warnings, marks and the chunks' life after their session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "session_test_support.h"
#include "tavro/core/error.h"

namespace sessiontest {
namespace {

using SessionSpeech = FixtureVoice;

std::string utf16le(const std::string &ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string utf16be(const std::string &ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// Sentence and word events of a pull, samples left out.
std::vector<std::string> spans(const Spoken &s) {
  std::vector<std::string> out;
  for (const Event &e : s.events) {
    if (e.kind == CHUNK_EVENT_SENTENCE || e.kind == CHUNK_EVENT_WORD)
      out.push_back(std::string(e.kind == CHUNK_EVENT_SENTENCE ? "s" : "w") + " " + std::to_string(e.start) +
                    "-" + std::to_string(e.end));
  }
  return out;
}

TEST_F(SessionSpeech, OffsetsPointIntoTheInputInEveryEncoding) {
  struct Case {
    const char *encoding;
    std::string input;
    std::vector<std::string> expected;
  } cases[] = {
      {"UTF-8", "Hello world.", {"s 0-12", "w 0-5", "w 6-11"}},
      {"UTF-16LE", utf16le("Hello world."), {"s 0-24", "w 0-10", "w 12-22"}},
      // The byte-order mark picks the order and counts as input.
      {"UTF-16", "\xFF\xFE" + utf16le("Hello world."), {"s 2-26", "w 2-12", "w 14-24"}},
      // Without a mark, UTF-16 is big-endian.
      {"UTF-16", utf16be("Hello world."), {"s 0-24", "w 0-10", "w 12-22"}},
      // One byte per character, the e with acute accent included.
      {"windows-1252", "Caf\xE9 world.", {"s 0-11", "w 0-4", "w 5-10"}},
      {"UTF-8", "Caf\xC3\xA9 world.", {"s 0-12", "w 0-5", "w 6-11"}},
  };
  for (const Case &c : cases) {
    set("text_encoding", c.encoding);
    Spoken s = speak(c.input);
    EXPECT_FALSE(s.samples.empty()) << c.encoding;
    EXPECT_EQ(spans(s), c.expected) << c.encoding;
  }
}

} // namespace
} // namespace sessiontest
