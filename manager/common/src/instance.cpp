// The target window, the single-instance guardian and thread names.
#include "tavro/common/instance.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "tavro/platform/cmdline.h"
#include "tavro/platform/copydata.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/named_mutex.h"
#include "tavro/platform/text.h"
#include "tavro/platform/thread.h"

namespace manager {
namespace {

// Set by each guardian's constructor; instance() returns it, and a destructor clears it only while
// it still points at that guardian.
OneInstanceGuardian *processGuardian = nullptr;

// How long a start waits between two tries of the volatile state.
constexpr std::chrono::milliseconds kVolatileStateRetry{10};

} // namespace

ApplicationTargetWindow::~ApplicationTargetWindow() { destroy(); }

bool ApplicationTargetWindow::create(const std::u16string &windowClass) {
  // Tearing down first lets a second create replace the old listener and its senders.
  destroy();
  std::uint32_t error = platform::copydata_listen(windowClass, &listener_);
  if (error != 0) {
    platform::set_last_error(error);
    return false;
  }
  // The notifier fires when a sender is waiting to connect; as a child of this object it is
  // deleted along with it.
  listenerNotifier_ =
      new QSocketNotifier(platform::copydata_listener_fd(listener_), QSocketNotifier::Read, this);
  QObject::connect(listenerNotifier_, &QSocketNotifier::activated, this, [this] { acceptSenders(); });
  return true;
}

void ApplicationTargetWindow::destroy() {
  for (auto &[peer, notifier] : senders_) {
    delete notifier;
    platform::copydata_close_peer(peer);
  }
  senders_.clear();
  delete listenerNotifier_;
  listenerNotifier_ = nullptr;
  platform::copydata_close_listener(listener_);
  listener_ = nullptr;
}

void ApplicationTargetWindow::acceptSenders() {
  // Every waiting sender is accepted, since one activation can stand for several connections.
  while (platform::CopyDataPeer *peer = platform::copydata_accept(listener_)) {
    auto *notifier = new QSocketNotifier(platform::copydata_peer_fd(peer), QSocketNotifier::Read, this);
    senders_[peer] = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, peer] { readSender(peer); });
  }
}

// Reads what a sender has sent so far; a whole record is answered, and the
// sender is let go once answered, refused or gone.
void ApplicationTargetWindow::readSender(platform::CopyDataPeer *peer) {
  platform::CopyDataRecord record;
  platform::CopyDataStatus status = platform::copydata_read(peer, record);
  // A partial record keeps the peer and its notifier, and the rest is read on a later activation.
  if (status == platform::CopyDataStatus::kPending)
    return;
  auto it = senders_.find(peer);
  // The peer is expected in senders_, because only notifiers made in acceptSenders call here.
  QSocketNotifier *notifier = it->second;
  senders_.erase(it);
  notifier->setEnabled(false);
  // Disabled at once but deleted later, because this runs inside the notifier's own activated
  // signal.
  notifier->deleteLater();
  if (status == platform::CopyDataStatus::kComplete) {
    MemoryView data;
    if (!record.data.empty())
      data = MemoryView(record.data.data(), static_cast<std::uint32_t>(record.data.size()));
    // Only a complete record gets a reply; on any other status the peer is closed without one.
    platform::copydata_reply(peer, onCopyData(static_cast<CopyDataRole>(record.role), data));
  }
  platform::copydata_close_peer(peer);
}

std::int32_t ApplicationTargetWindow::onCopyData(CopyDataRole role, const MemoryView &data) {
  // An empty record leaves data null, so copyData is skipped, but the reply is still 1.
  if (data.data() != nullptr)
    copyData(role, data);
  return 1;
}

OneInstanceGuardian::OneInstanceGuardian(std::u16string baseName) : baseName_(std::move(baseName)) {
  processGuardian = this;
}

OneInstanceGuardian::~OneInstanceGuardian() {
  // The place goes first: a later start that gets the volatile state must
  // not find an instance whose window is already gone.
  platform::named_mutex_close(oneInstance_);
  platform::named_mutex_close(volatileState_);
  if (processGuardian == this)
    processGuardian = nullptr;
}

OneInstanceGuardian *OneInstanceGuardian::instance() { return processGuardian; }

platform::NamedMutex *OneInstanceGuardian::createMutex(const char16_t *suffix) {
  platform::NamedMutex *mutex = platform::named_mutex_create(baseName_ + suffix);
  // "Already exists" means another process holds the name: the null mutex is returned, so the
  // acquire calls report false. Any other failure throws.
  if (mutex == nullptr && platform::get_last_error() != platform::kErrorAlreadyExists) {
    // A runtime folder the program may not use stops it: the user is told
    // which folder and why, as the exit code alone does not.
    std::string why = platform::runtime_folder_error_text();
    if (!why.empty())
      std::fprintf(stderr, "%s: %s\n", platform::utf16_to_utf8(baseName_).c_str(), why.c_str());
    throw OneInstanceAcquirementException();
  }
  return mutex;
}

bool OneInstanceGuardian::tryAcquireVolatileState() {
  // After a failure the pointer stays null, so the next call tries again.
  if (volatileState_ == nullptr)
    volatileState_ = createMutex(u"-VolatileStateGuardian");
  return volatileState_ != nullptr;
}

// 100 tries 10 ms apart, about one second.
void OneInstanceGuardian::acquireVolatileState() { acquireVolatileState(100 * kVolatileStateRetry); }

void OneInstanceGuardian::acquireVolatileState(std::chrono::milliseconds wait) {
  // The wait is split into 10 ms steps with at least one try: 25 ms gives 2 tries and 0 ms gives
  // 1.
  const auto attempts = std::max<std::chrono::milliseconds::rep>(1, wait / kVolatileStateRetry);
  for (std::chrono::milliseconds::rep attempt = 0; attempt < attempts; ++attempt) {
    if (tryAcquireVolatileState())
      return;
    std::this_thread::sleep_for(kVolatileStateRetry);
  }
  throw OneInstanceAcquirementException();
}

void OneInstanceGuardian::releaseVolatileState() {
  platform::named_mutex_close(volatileState_);
  volatileState_ = nullptr;
}

bool OneInstanceGuardian::acquireInstance() {
  if (oneInstance_ == nullptr)
    oneInstance_ = createMutex(u"-OneInstanceGuardian");
  return oneInstance_ != nullptr;
}

void OneInstanceGuardian::releaseInstance() {
  platform::named_mutex_close(oneInstance_);
  oneInstance_ = nullptr;
}

void OneInstanceGuardian::forwardCommandLine(const std::u16string &targetWindowClass, std::uint32_t role) {
  std::u16string text = platform::command_line_text();
  std::int32_t reply = 0;
  // The text goes with its terminating NUL.
  std::uint32_t error = platform::copydata_send(targetWindowClass, role, text.c_str(),
                                                static_cast<std::uint32_t>((text.size() + 1) * 2), &reply);
  // Only a reply of 1, which onCopyData returns, counts as delivered.
  if (error != 0 || reply != 1)
    throw OneInstanceAcquirementException();
}

void setThreadName(const char *name) { platform::thread_set_name(name); }

} // namespace manager
