// The list of what a writer program has in the making (tavro/platform/staged.h
// says what a stop does with it and why the list is safe against a signal on
// any thread): how the shared writer, the folders it makes, the scratch
// folders and the process layer list and unlist their entries. In a program
// that has not started as a writer every call here does nothing.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

namespace platform::staged {

enum class Kind : unsigned char {
  kFile,    // a temporary file: unlinked
  kFolder,  // a folder folders_make made: removed when empty, deepest first
  kScratch, // a scratch folder: removed with everything in it
  kChild,   // a child process: ended and reaped
};

struct Record;

// Makes start_writer's program take the stop signals while it has something
// listed.
void take_stop_signals() noexcept;

// An entry being listed, made before the thing it names is made (a file,
// a folder, a child): until set() or the end of the object the stop
// signals are held back on this thread, and a stop on another thread waits
// for it.
class Listing {
public:
  // longest: the longest path set() will be given.
  Listing(Kind kind, std::size_t longest) noexcept;
  ~Listing(); // not set: dropped
  Listing(const Listing &) = delete;
  Listing &operator=(const Listing &) = delete;

  // The thing exists at path (a child: with pid, and pidfd when there is
  // one): it is listed. The record to unlist it by, or null when nothing
  // was listed.
  Record *set(const char *path) noexcept;
  Record *set_child(pid_t pid, int pidfd) noexcept;
  // The thing was not made: nothing is listed.
  void drop() noexcept;
  // Whether a record waits for set() (the program lists what it makes).
  bool active() const noexcept { return record_ != nullptr; }

private:
  void end_hold() noexcept;

  Record *record_ = nullptr;
  bool held_ = false;
  sigset_t before_{};
};

// Unlists the record set() gave (null is accepted). Call it once the thing
// is gone, or kept: a stop that took the record meanwhile removes it still.
void unlist(Record *record) noexcept;

// Unlists the listed entry of the kind with that path, if there is one.
void unlist(Kind kind, const char *path) noexcept;

// A child of process_run, listed from before its start until its end.
class ListedChild {
public:
  ListedChild() noexcept : listing_(Kind::kChild, 0) {}
  ~ListedChild();
  ListedChild(const ListedChild &) = delete;
  ListedChild &operator=(const ListedChild &) = delete;

  // The child started as pid (-1: it did not start).
  void started(pid_t pid) noexcept;

private:
  Listing listing_;
  Record *record_ = nullptr;
  int pidfd_ = -1;
};

// A set of listed things put in place together (the shared writer's set of
// outputs): while it goes in place, a stop on another thread waits for it,
// without a limit, and then ends the program with every one of them in
// place. That wait is safe because the thread holds the stop signals back
// and, while its records are marked, takes no lock and allocates nothing
// (renames and the like only). In a program that has not started as a
// writer it does nothing, its signal mask untouched.
class Placing {
public:
  // Holds the stop signals back on this thread and marks the records (null
  // ones are skipped: nothing of theirs is listed), which the object keeps
  // a pointer to. When a stop has begun, the records go back to it, which
  // removes what they name and ends the program: it never returns then.
  Placing(Record **records, std::size_t n) noexcept;
  // The records not placed are listed again; those placed are unlisted.
  // When a stop began on another thread meanwhile, it waits for the end
  // it brings; else the signal mask is restored (a stop held back
  // meanwhile then ends the program).
  ~Placing();
  Placing(const Placing &) = delete;
  Placing &operator=(const Placing &) = delete;

  // The thing of record i is in place, no longer in the making: its
  // record is freed at once (no lock), and set to null in the array.
  void placed(std::size_t i) noexcept;

private:
  // The records still being placed are listed again, for a stop to remove.
  void listAgain() noexcept;

  Record **records_ = nullptr;
  std::size_t n_ = 0;
  std::size_t freed_ = 0;
  bool held_ = false;
  sigset_t before_{};
};

// A mount point a removal left, by its path from the top's (the path the
// removal was given): certain, or where nothing could tell whether it is one.
struct MountPoint {
  std::string path;
  bool certain = true;
};

// Removes the folder at path with everything in it, however deep, following
// no link, with calls that are safe in a signal handler and a bounded stack;
// false when something of it stays, with failure set to the first error
// (when it is 0). A mount point in it (the folder itself included), a bind
// mount of the same file system too, is never entered nor removed: it stays
// with all under it, and is no error. Where the system's calls cannot tell
// whether a folder is a mount point (a kernel before 5.8 with a file system
// that gives no file handles), a stop's handler (mount_points null) leaves
// it as one; elsewhere (mount_points given) the system's mount table tells.
// Each mount point left is added to mount_points.
bool remove_tree(const char *path, int &failure, std::vector<MountPoint> *mount_points = nullptr) noexcept;

} // namespace platform::staged
