// The launcher's stop signals through a signalfd read by a thread of its own.
#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

#include "tavro/platform/program.h"
#include "tavro/platform/write_all.h"

namespace launcher {
namespace {

// The stop signals but those the program was started with ignored: its
// caller's choice (a shell's background job ignores SIGINT and SIGQUIT,
// nohup SIGHUP), which its packages inherit. Such a signal stays ignored
// and unblocked, so that the system drops it as it comes: a Control-C that
// reaches the launcher and its package alike then stops neither.
sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    if (!platform::ignored_at_start(signal))
      sigaddset(&set, signal);
  return set;
}

} // namespace

void StopSignals::block() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::unblock() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  sigset_t set = stopSet();
  signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  leave_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!signals_ || !leave_)
    throw std::system_error(errno, std::generic_category(), "the stop signals cannot be watched");
  thread_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
  std::uint64_t one = 1;
  platform::write_all(leave_.get(), &one, sizeof one);
  thread_.join();
}

void StopSignals::watch() {
  pollfd watched[2] = {{signals_.get(), POLLIN, 0}, {leave_.get(), POLLIN, 0}};
  while (true) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if ((watched[1].revents & POLLIN) != 0)
      return;
    std::lock_guard<std::mutex> hold(taking_);
    takeWaiting();
  }
}

void StopSignals::settle() {
  std::lock_guard<std::mutex> hold(taking_);
  takeWaiting();
}

void StopSignals::takeWaiting() {
  signalfd_siginfo info{};
  while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    onSignal_(static_cast<int>(info.ssi_signo));
}

const char *stopSignalName(int signal) {
  switch (signal) {
  case SIGTERM:
    return "SIGTERM";
  case SIGINT:
    return "SIGINT";
  case SIGHUP:
    return "SIGHUP";
  case SIGQUIT:
    return "SIGQUIT";
  }
  return "a signal";
}

} // namespace launcher
