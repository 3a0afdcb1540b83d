// One Qt application for the whole test program, made before the first test
// and deleted after the last (the tests run under Qt's offscreen platform).
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

private:
  int argc_ = 1;
  char name_[14] = "dialogs_tests";
  char *argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment *const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
