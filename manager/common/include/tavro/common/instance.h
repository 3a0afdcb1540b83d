// Single instance and command-line hand-over: the running instance's hidden
// target window receives the command lines of later starts, and the guardian's
// two named mutexes tell a later start that an instance runs and keep it
// from talking to one that is still starting or already quitting. Also the
// naming of threads and bringing a window to the front.
#pragma once

#include <QObject>
#include <boost/signals2.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "tavro/common/exceptions.h"
#include "tavro/common/memory.h"

class QSocketNotifier;

namespace platform {
struct CopyDataListener;
struct CopyDataPeer;
struct NamedMutex;
} // namespace platform

namespace manager {

// What a handed-over record carries.
enum class CopyDataRole : std::uint32_t {
  CommandLine = 1001, // the command line of a later start of the manager
};

// The launcher's role number.
constexpr std::uint32_t kLauncherCommandLineRole = 1000;

// A hidden object on the main thread. From create to destroy it listens
// under its window class for records of later starts of the same user,
// never blocking its thread on a slow sender, and answers each with 1.
class ApplicationTargetWindow : public QObject {
public:
  ApplicationTargetWindow() = default;
  ~ApplicationTargetWindow() override;
  ApplicationTargetWindow(const ApplicationTargetWindow &) = delete;
  ApplicationTargetWindow &operator=(const ApplicationTargetWindow &) = delete;

  // Starts listening as the window of the class (for the manager
  // "TavroCenter-ApplicationTargetWindow"); a window left by a dead
  // instance is replaced. False with the last-error word set.
  bool create(const std::u16string &windowClass);
  // Stops listening; no effect when not created.
  void destroy();
  bool isWindow() const { return listener_ != nullptr; }

  // A record: the role and its bytes, valid only during the emission.
  boost::signals2::signal<void(CopyDataRole, const MemoryView &)> copyData;

  // Emits copyData for a record with data (an empty one has none and emits
  // nothing); the reply is 1 either way.
  std::int32_t onCopyData(CopyDataRole role, const MemoryView &data);

private:
  void acceptSenders();
  void readSender(platform::CopyDataPeer *peer);

  platform::CopyDataListener *listener_ = nullptr;
  QSocketNotifier *listenerNotifier_ = nullptr;
  std::map<platform::CopyDataPeer *, QSocketNotifier *> senders_;
};

class OneInstanceGuardian {
public:
  // Base names: "TavroCenter" (manager), "Runwarden" (launcher). Becomes the
  // process's guardian.
  explicit OneInstanceGuardian(std::u16string baseName);
  // Releases what is still held.
  ~OneInstanceGuardian();
  OneInstanceGuardian(const OneInstanceGuardian &) = delete;
  OneInstanceGuardian &operator=(const OneInstanceGuardian &) = delete;

  // The process's guardian, or null.
  static OneInstanceGuardian *instance();

  // Takes base + "-VolatileStateGuardian": true when held (also already),
  // false when another process holds it; OneInstanceAcquirementException
  // when the mutex cannot be made.
  bool tryAcquireVolatileState();
  // Up to 100 tries 10 ms apart, then OneInstanceAcquirementException.
  void acquireVolatileState();
  // Tries 10 ms apart for about as long as wait, then
  // OneInstanceAcquirementException: for a program whose first start may
  // hold the volatile state longer than a second.
  void acquireVolatileState(std::chrono::milliseconds wait);
  void releaseVolatileState();

  // Takes base + "-OneInstanceGuardian" for the life of the process: false
  // when an instance runs; OneInstanceAcquirementException on failure.
  bool acquireInstance();
  void releaseInstance();

  // Hands the process's command line (UTF-16 with its NUL) to the running
  // instance's target window of the class and waits for its reply.
  // OneInstanceAcquirementException when no window listens or the reply is
  // not 1.
  void forwardCommandLine(const std::u16string &targetWindowClass, std::uint32_t role);

private:
  // The named mutex, null when busy; throws when it cannot be made.
  platform::NamedMutex *createMutex(const char16_t *suffix);

  std::u16string baseName_;
  platform::NamedMutex *volatileState_ = nullptr;
  platform::NamedMutex *oneInstance_ = nullptr;
};

// Names the calling thread ("Main Thread (GUI)", "Registry Change Watcher
// Thread"), as debuggers and ps show it.
void setThreadName(const char *name);
inline void setCurrentThreadName(const char *name) { setThreadName(name); }

} // namespace manager
