// A plain client of a display, connecting as any program linked to libxcb or
// libwayland does: the display check's tests hold its answers to this
// client's in the same environment.
//
//   display_reference x|wayland WAIT_MS
//
// "x": xcb_connect to the X server DISPLAY names, with the screen it names
// and the authority file libxcb reads; "wayland": wl_display_connect to the
// compositor WAYLAND_DISPLAY names, then a round trip. Exit status 0 when
// the client is connected (the round trip answered), 1 when it is refused
// or the display cannot be reached, 3 when the call has not returned WAIT_MS
// after it began (the program then ends, the call still waiting); 2 for a
// wrong command line or a missing libwayland.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

bool xConnects() {
  int screen = 0;
  xcb_connection_t *connection = xcb_connect(nullptr, &screen);
  const bool connected = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return connected;
}

// libwayland-client's entry points, loaded at run time (its headers are not
// installed).
struct Wayland {
  void *(*connect)(const char *);
  int (*roundtrip)(void *);
  void (*disconnect)(void *);
};

bool waylandConnects(const Wayland &wayland) {
  void *display = wayland.connect(nullptr);
  if (display == nullptr)
    return false;
  const bool answered = wayland.roundtrip(display) >= 0;
  wayland.disconnect(display);
  return answered;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  const std::string kind = argv[1];
  const auto wait = std::chrono::milliseconds(std::atoi(argv[2]));
  Wayland wayland{};
  if (kind == "wayland") {
    void *library = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
      return 2;
    wayland.connect = reinterpret_cast<void *(*)(const char *)>(::dlsym(library, "wl_display_connect"));
    wayland.roundtrip = reinterpret_cast<int (*)(void *)>(::dlsym(library, "wl_display_roundtrip"));
    wayland.disconnect = reinterpret_cast<void (*)(void *)>(::dlsym(library, "wl_display_disconnect"));
    if (wayland.connect == nullptr || wayland.roundtrip == nullptr || wayland.disconnect == nullptr)
      return 2;
  } else if (kind != "x") {
    return 2;
  }

  std::mutex mutex;
  std::condition_variable ended;
  int status = -1;
  std::thread([&] {
    const int connected = (kind == "x" ? xConnects() : waylandConnects(wayland)) ? 0 : 1;
    std::lock_guard<std::mutex> lock(mutex);
    status = connected;
    ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(mutex);
  if (!ended.wait_for(lock, wait, [&] { return status >= 0; }))
    ::_exit(3);
  ::_exit(status);
}
