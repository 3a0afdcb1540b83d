// Error words, the message ring and diagnostics.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "tavro/core/error.h"
#include "tavro/core/plat.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"

namespace {

// Every code reads back as set. With no text recorded, the message is the code's fixed text, and
// codes past the known ones, such as 300, read as "Unknown error".
TEST(ErrorWord, CodesReadBackWithTheirFixedTexts) {
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {0, "Success"},
      {4, "Failed to load voice"},
      {5, "Format error"},
      {6, "Argument out of range"},
      {7, "Aborted by client"},
      {8, "Invalid argument"},
      {9, "Operating system error"},
      {10, "Internal error"},
      {11, "Unknown error"},
      {300, "Unknown error"},
  };
  for (const Case &c : cases) {
    err_set_code(c.code);
    EXPECT_EQ(err_get_code(), c.code) << c.code;
    EXPECT_STREQ(err_get_message(), c.text) << c.code;
  }
}

// err_set_code stores a whole word in the platform's last-error slot. These exact words for code
// 0, code 7, code 5 with slot 2, and err_make_word pin the layout, so any change to it fails here.
TEST(ErrorWord, ExactValues) {
  err_set_code(0);
  EXPECT_EQ(platform::get_last_error(), 0x25C00000u);
  err_set_code(7);
  EXPECT_EQ(platform::get_last_error(), 0xE5C00007u);
  err_set_code_slot(5, 2);
  EXPECT_EQ(platform::get_last_error(), 0xE5C30005u);
  EXPECT_EQ(err_make_word(0, 1), 0x25C10000u);
}

// Only words of the exact SDK shape are recognised. A small OS error code such as 2 and words that
// differ in their high bits are not.
TEST(ErrorWord, RecognitionTest) {
  struct Case {
    std::uint32_t value;
    bool sdk;
  } cases[] = {
      {0x25C00000u, true},  {0xE5C00005u, true},  {0xE5C30005u, true},
      {0xE7C00005u, false}, {0x25C10000u, false}, // success with slot bits reads as success, not an SDK word
      {2u, false},          {0xE4C00005u, false}, {0xF5C00005u, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(err_is_sdk_word(static_cast<int>(c.value)), c.sdk) << std::hex << c.value;
}

// A last error set by the operating system is not an SDK word, so the code and the message both
// read as success.
TEST(ErrorWord, WindowsErrorReadsAsSuccess) {
  platform::set_last_error(2);
  EXPECT_EQ(err_get_code(), 0);
  EXPECT_STREQ(err_get_message(), "Success");
}

// Messages are capped at 255 characters. A 300-character text becomes 252 characters plus "...",
// while a text of exactly 255 is kept whole. The code is recorded either way.
TEST(ErrorMessage, LongTextIsCutWithEllipsis) {
  std::string t300(300, 'a');
  err_set_message(5, "%s", t300.c_str());
  std::string m = err_get_message();
  EXPECT_EQ(m.size(), 255u);
  EXPECT_EQ(m, std::string(252, 'a') + "...");
  EXPECT_EQ(err_get_code(), 5);

  std::string t255(255, 'b');
  err_set_message(5, "%s", t255.c_str());
  EXPECT_EQ(std::string(err_get_message()), t255);
}

// An empty formatted text counts as no text, so the code's fixed text is shown.
TEST(ErrorMessage, EmptyTextFallsBackToFixedText) {
  err_set_message(6, "%s", "");
  EXPECT_STREQ(err_get_message(), "Argument out of range");
}

// err_set_message with code 0 stores a success word that still carries slot bits.
TEST(ErrorMessage, CodeZeroMessageReadsSuccess) {
  // The success word with slot bits is not an SDK word, so it reads as success.
  err_set_message(0, "all %s", "fine");
  EXPECT_EQ(err_get_code(), 0);
  EXPECT_STREQ(err_get_message(), "Success");
}

// Saving the first message's word and restoring it after three more messages reads "fourth": the
// fourth message reused the first one's buffer.
TEST(ErrorMessage, FourthMessageReusesFirstBuffer) {
  err_set_message(5, "first");
  std::uint32_t first_word = platform::get_last_error();
  err_set_message(5, "second");
  err_set_message(5, "third");
  err_set_message(5, "fourth");
  platform::set_last_error(first_word);
  EXPECT_STREQ(err_get_message(), "fourth");
}

// Threads that record messages at once, more of them than the ring has
// slots: each reads back the text it recorded last, never another
// thread's, whatever slots the shared counter hands out.
TEST(MessageRing, EachThreadReadsItsOwnMessage) {
  // More threads than ring slots, each writing 2000 messages, so slots are handed out again and
  // again while other threads are writing.
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        err_set_message(ERR_FORMAT, "thread %d message %d", t, i);
        // The check comes right after the write. Any text other than this thread's own latest
        // message counts as wrong for this thread.
        if (err_get_message() != "thread " + std::to_string(t) + " message " + std::to_string(i))
          ++wrong[static_cast<std::size_t>(t)];
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// Wrapping puts the new context and ": " before the existing text and takes the new code.
TEST(ErrorMessage, WrapPutsContextFirst) {
  err_set_message(5, "B");
  err_wrap_message(9, "A %d", 1);
  EXPECT_EQ(err_get_code(), 9);
  EXPECT_STREQ(err_get_message(), "A 1: B");
}

// err_recode changes only the code. The recorded text is kept.
TEST(ErrorMessage, RecodeKeepsText) {
  err_set_message(5, "bad thing");
  err_recode(4);
  EXPECT_EQ(err_get_code(), 4);
  EXPECT_STREQ(err_get_message(), "bad thing");
}

// An access-denied last error gives code 9 and a message that starts with the call name and the
// number. It then carries the system's text, which must end in '.', with no trailing line break.
TEST(ErrorMessage, OsErrorDropsTrailingLineBreak) {
  platform::set_last_error(platform::kErrorAccessDenied);
  err_set_os_error("CreateMutex");
  std::string m = err_get_message();
  EXPECT_EQ(err_get_code(), 9);
  EXPECT_EQ(m.rfind("CreateMutex() failed with error code 5: ", 0), 0u) << m;
  EXPECT_EQ(m.back(), '.');
}

// When the system has no text for the code, the message stops after the number, with no colon.
TEST(ErrorMessage, OsErrorWithoutText) {
  platform::set_last_error(99999);
  err_set_os_error("Foo");
  EXPECT_STREQ(err_get_message(), "Foo() failed with error code 99999");
}

// err_set_errno builds its message from errno, with code 9 and the prefix "open() failed: ".
TEST(ErrorMessage, ErrnoText) {
  errno = ENOENT;
  err_set_errno("open");
  EXPECT_EQ(err_get_code(), 9);
  EXPECT_EQ(std::string(err_get_message()).rfind("open() failed: ", 0), 0u);
}

// diag_last and diag_free_chain accept null. diag_last follows next to the end of the chain.
// diag_new's third argument is read back as the code (8), and its text is formatted.
TEST(Diagnostic, ChainOperations) {
  EXPECT_EQ(diag_last(nullptr), nullptr);
  diag_free_chain(nullptr);
  Diagnostic *d = diag_new(3, 1, 7, "w%d", 1);
  EXPECT_EQ(diag_last(d), d);
  EXPECT_STREQ(d->text, "w1");
  diag_last(d)->next = diag_new(4, 2, 8, "w2");
  EXPECT_EQ(diag_last(d)->code, 8);
  diag_free_chain(d);
}

// Freed on a 256 KiB stack: one frame per link would overflow it long before
// the end of the chain.
TEST(Diagnostic, LongChainFreesWithoutRecursion) {
  // 200001 links in all: the head plus 200000 appended through the tail pointer.
  Diagnostic *head = diag_new(0, 0, 1, "x");
  Diagnostic *tail = head;
  for (int i = 0; i < 200000; ++i) {
    tail->next = diag_new(i, 0, 1, "x");
    tail = tail->next;
  }
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 KiB of stack for the freeing thread.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void *chain) -> void * {
                  diag_free_chain(static_cast<Diagnostic *>(chain));
                  return chain;
                },
                head),
            0);
  // The thread returns the head it was given, so a successful join with the same pointer shows the
  // free ran to the end.
  void *freed = nullptr;
  EXPECT_EQ(pthread_join(thread, &freed), 0);
  EXPECT_EQ(freed, head);
  pthread_attr_destroy(&attr);
}

// diag_new formats into a text capped at 1024 characters.
TEST(Diagnostic, TextIsCutAt1024) {
  std::string big(3000, 'z');
  Diagnostic *d = diag_new(0, 0, 1, "%s", big.c_str());
  EXPECT_EQ(std::string(d->text).size(), 1024u);
  diag_free_chain(d);
}

} // namespace
