// A cgroup v2 group of a test's own, made inside the test program's group;
// whatever is still in it when it goes is killed first.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "tavro/platform/process_group.h"

namespace platformtest {

class TestGroup {
public:
  // Made where the test program's group lies; none, with why(), where no
  // group can be made there (no cgroup2, not root).
  TestGroup() {
    parent_ = platform::process_own_group_folder();
    if (parent_.empty()) {
      why_ = "a cgroup v2 group of the test program's own (/proc/self/cgroup on a cgroup2 mount)";
      return;
    }
    group_ = platform::ProcessGroup::make(parent_, "tavro-test");
    if (!group_)
      why_ = "the right to make a cgroup v2 group in " + parent_ + " (" + std::strerror(errno) + ")";
  }
  ~TestGroup() {
    if (!group_)
      return;
    group_.kill();
    group_.wait_empty(platform::ProcessGroup::Clock::time_point::max());
    group_.remove();
  }
  TestGroup(const TestGroup &) = delete;
  TestGroup &operator=(const TestGroup &) = delete;

  explicit operator bool() const { return static_cast<bool>(group_); }
  platform::ProcessGroup &operator*() { return group_; }
  platform::ProcessGroup *operator->() { return &group_; }
  // The folder the group was made in.
  const std::string &parent() const { return parent_; }
  const std::string &why() const { return why_; }

private:
  std::string parent_;
  std::string why_;
  platform::ProcessGroup group_;
};

} // namespace platformtest
