// The waits that tell a hang from a run: their limits are stretched by the
// build's sanitizer factor, and a hang fails with the test's own message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tavro/testsupport/fifo.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Deadline, ALimitIsStretchedFromNowAndAPointInTimeIsKept) {
  const auto before = Clock::now();
  const testsupport::Deadline stretched(seconds(2));
  const auto after = Clock::now();
  EXPECT_GE(stretched.end(), before + seconds(2) * testsupport::kSanitizerSlowdown);
  EXPECT_LE(stretched.end(), after + seconds(2) * testsupport::kSanitizerSlowdown);
  EXPECT_FALSE(stretched.passed());

  const auto point = Clock::now() + seconds(3);
  const testsupport::Deadline kept(point);
  EXPECT_EQ(kept.end(), point);
  EXPECT_LE(kept.left(), milliseconds(3000));

  const testsupport::Deadline gone(Clock::now() - seconds(1));
  EXPECT_TRUE(gone.passed());
  EXPECT_EQ(gone.left(), milliseconds(0));
}

TEST(Deadline, CountsInMillisecondsStayBelowNoLimit) {
  EXPECT_EQ(testsupport::run_limit_ms(seconds(2)), 2000u * testsupport::kSanitizerSlowdown);
  EXPECT_EQ(testsupport::run_limit_ms(std::chrono::hours(24 * 365)), 0xFFFFFFFEu)
      << "0xFFFFFFFF is the process layer's no limit";
  EXPECT_EQ(testsupport::run_limit_ms(milliseconds(-5)), 0u);
}

// A wait's quiet time is stretched as its limits are; one made exactly is
// kept, for the tests that measure it.
TEST(Quiet, ADurationIsStretchedAndAnExactOneIsKept) {
  EXPECT_EQ(testsupport::Quiet(seconds(15)).length(), seconds(15) * testsupport::kSanitizerSlowdown);
  EXPECT_EQ(testsupport::Quiet(milliseconds(200)).length(),
            milliseconds(200) * testsupport::kSanitizerSlowdown);
  EXPECT_EQ(testsupport::Quiet::exactly(milliseconds(200)).length(), milliseconds(200));
}

// Each helper is given a limit of one second for work that takes a second
// and a half: in the optimised build the work is cut off at the limit; in a
// sanitizer build the helper stretches the limit (five times or more) and
// the work ends in it.
TEST(Deadline, EveryWaitOfTheHelpersStretchesTheLimitItIsGiven) {
  const seconds limit(1);
  const milliseconds work(1500);
  const bool stretched = testsupport::kSanitizerSlowdown > 1;
  testsupport::TempDir dir;
  struct Row {
    const char *helper;
    std::function<bool()> endsInTime;
  } rows[] = {
      {"finishes_within",
       [&] {
         return testsupport::finishes_within(limit, [&] {
           std::this_thread::sleep_for(work);
           return true;
         });
       }},
      {"wait_within",
       [&] {
         pid_t child = ::fork();
         if (child == 0) {
           std::this_thread::sleep_for(work);
           ::_exit(0);
         }
         int status = 0;
         return child > 0 && testsupport::wait_within(child, limit, status);
       }},
      {"run_program_within",
       [&] {
         testsupport::RunResult r = testsupport::run_program_within(limit, "/bin/sleep", {"1.5"});
         return !r.timed_out && r.status == 0;
       }},
      {"FifoReader::read_until_closed",
       [&] {
         const std::string path = dir.file("pipe");
         ::unlink(path.c_str());
         if (::mkfifo(path.c_str(), 0600) != 0)
           return false;
         testsupport::FifoReader reader(path);
         std::thread writer([&] {
           int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
           std::this_thread::sleep_for(work);
           [[maybe_unused]] ssize_t written = ::write(fd, "end", 3);
           ::close(fd);
         });
         const std::string got = reader.read_until_closed(limit);
         writer.join();
         return got == "end";
       }},
      {"eventually",
       [&] {
         const auto start = Clock::now();
         return testsupport::eventually([&] { return Clock::now() - start >= work; }, limit);
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.helper);
    EXPECT_EQ(row.endsInTime(), stretched)
        << "a limit of 1 s, stretched " << testsupport::kSanitizerSlowdown << " times, for work of 1.5 s";
  }
}

// Started by the test below: waits with eventually's default limit for a
// condition that never holds, as a test that hangs would.
TEST(EventuallyChild, DISABLED_AConditionThatNeverHolds) {
  const auto start = Clock::now();
  const bool held = testsupport::eventually([] { return false; });
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_TRUE(held) << "the condition did not hold: waited " << waited.count() << " ms";
}

// eventually's default limit is run_limit(20 s): a test whose condition never
// holds fails with its own message then, long before CTest's time-out (600 s
// stretched by the same factor).
TEST(Eventually, AHangFailsWithTheTestsOwnMessageAfterTheStretchedDefault) {
  const auto start = Clock::now();
  testsupport::RunResult r = testsupport::run_program_within(
      seconds(60), std::filesystem::read_symlink("/proc/self/exe").string(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=EventuallyChild.*"});
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r.timed_out) << "the child still waited after " << testsupport::run_limit(seconds(60)).count()
                            << " ms";
  EXPECT_EQ(r.status, 1) << "the child's test failed, it was not killed";
  EXPECT_NE(r.out.find("the condition did not hold: waited "), std::string::npos) << r.out;
  EXPECT_GE(took, testsupport::run_limit(seconds(20)));
  EXPECT_LT(took, testsupport::run_limit(seconds(20) + seconds(10))) << "the default is run_limit(20 s)";
}

// eventually_progressing waits on past its quiet time while the progress
// it is given keeps changing (a run that a busy machine slows), gives up
// once the progress has stayed the same for the whole quiet time (a hang),
// whatever time is left to its deadline, and ends as soon as the condition
// holds. The times are stretched as its quiet time is.
TEST(Eventually, WhileProgressingItWaitsUntilTheProgressStops) {
  const milliseconds quiet(400);
  struct Row {
    const char *why;
    milliseconds holdsAfter; // the condition holds from then on; 0: never
    milliseconds changesFor; // the progress changes until then
    bool held;
    milliseconds atLeast; // how long the wait takes
    milliseconds below;   // far from the deadline, whatever the machine's load
  } rows[] = {
      {"a condition that holds at once", milliseconds(1), milliseconds(0), true, milliseconds(0),
       milliseconds(5000)},
      {"progress past the quiet time, then the condition", milliseconds(1200), milliseconds(1200), true,
       milliseconds(1200), milliseconds(1200 + 5000)},
      {"no progress", milliseconds(0), milliseconds(0), false, quiet, quiet + milliseconds(5000)},
      {"progress, then none", milliseconds(0), milliseconds(800), false, milliseconds(800) + quiet,
       milliseconds(800) + quiet + milliseconds(5000)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    const auto start = Clock::now();
    int steps = 0;
    const bool held = testsupport::eventually_progressing(
        [&] {
          return row.holdsAfter.count() > 0 && Clock::now() - start >= testsupport::run_limit(row.holdsAfter);
        },
        [&] { return Clock::now() - start < testsupport::run_limit(row.changesFor) ? ++steps : -1; }, quiet,
        seconds(60));
    const auto took = Clock::now() - start;
    EXPECT_EQ(held, row.held);
    EXPECT_GE(took, testsupport::run_limit(row.atLeast));
    EXPECT_LT(took, testsupport::run_limit(row.below)) << "the deadline is a minute away";
  }
}

} // namespace
