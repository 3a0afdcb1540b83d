// The display the process shows its windows on, chosen before Qt starts:
// Qt ends a process whose display cannot be reached and waits without end on
// one that does not answer, so Qt is handed the display chosen here alone.
#pragma once

#include <string>
#include <vector>

#include "tavro/platform/export.h"
#include "tavro/platform/unique_fd.h"

namespace platform {

// Why a display the check asked is none: a start that shows no window says
// so, so that a user (and a test) can tell a display that was slow to
// answer from one that is not there.
enum class DisplayCause {
  kNoneNamed,     // the environment names no display to ask
  kNoAnswer,      // no whole answer within the check's 3 seconds (a stall, a full listen queue, a slow name
                  // lookup or file)
  kRefused,       // it answered, but would not take Qt's client (or the authority file cannot authorise it)
  kUnreachable,   // no connection could be made: nothing listens there, or the name does not resolve
  kDeviceMissing, // a platform that draws on a device the machine lacks
  kNoQtPlatform,  // Qt has no platform plugin for it, or not the libraries the check asks it with
};

// A display the check asked, as messages name it, and why it is none.
struct DisplayMiss {
  std::string display; // as DisplayChoice::display; "" with kNoneNamed
  DisplayCause cause;
};

// The line a program writes for the miss, without its name or newline:
// "the X server :1 did not answer within 3 seconds", "the X server :1
// refused the connection", "the X server :1 cannot be reached", "the
// platform eglfs needs a device the machine lacks", "Qt has no platform
// plugin for the platform bogus", "no display is named (DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM)". Control characters of the display's
// name are escaped.
TAVRO_PLATFORM_API std::string display_miss_text(const DisplayMiss &miss);

// A display that answered the check, or why none did.
struct DisplayChoice {
  // The platform to hand Qt (its -platform argument), as Qt reads it:
  // "xcb", "wayland", or an entry of QT_QPA_PLATFORM with its options
  // ("xcb:...", "offscreen"); empty when no display answered.
  std::string platform;
  // The display as messages name it, as for the platform's name in lower
  // case: "the X server :1", "the Wayland compositor wayland-0", or "the
  // platform offscreen" for one that needs no display; empty with no
  // platform.
  std::string display;
  // The check's connection to that display, kept open until Qt's own is up
  // (QtOnDisplay lets it go then): an X server that resets when its last
  // client leaves would refuse Qt's connection while it resets. None for a
  // platform that needs no display.
  UniqueFd held;
  // With no platform: each display asked, in the order asked, and why it is
  // none; a single kNoneNamed miss when the environment named none to ask.
  // Empty with a platform.
  std::vector<DisplayMiss> missed;
};

// Asks the displays the environment names, in this order, and chooses the
// first that answers:
//  - with QT_QPA_PLATFORM unset: the Wayland compositor when WAYLAND_DISPLAY
//    names one or XDG_SESSION_TYPE is "wayland" (then "wayland-0") and Qt
//    has its Wayland plugin, then the X server DISPLAY names; in a session
//    whose XDG_SESSION_TYPE is "x11" the X server comes first;
//  - with QT_QPA_PLATFORM set: its entries in order. A name is read as
//    Qt's plugin loader reads it, whatever its case ("XCB" is the X
//    server); it is handed to Qt as it is written. It is Wayland only when
//    it is "wayland" or "wayland-egl" and Qt has that plugin
//    (libqwayland-generic.so, libqwayland-egl.so) in a folder it searches;
//    a name Qt has no plugin for is kNoQtPlatform.
// The X server counts when it is reached as libxcb reaches it, accepts a
// connection authorised as Qt's will be (the entry libxcb chooses for it in
// the authority file, XAUTHORITY or ~/.Xauthority, when that is a
// MIT-MAGIC-COOKIE-1 entry or there is none), has the screen DISPLAY names,
// and its whole setup reply has come within 3 seconds, name lookup,
// connection and the authority file's reading included. An authority file
// that is no regular file, or not read within that time, and an
// XDM-AUTHORIZATION-1 entry chosen make the X server none. The compositor
// counts (on the socket WAYLAND_DISPLAY names, a path or a name in an
// absolute XDG_RUNTIME_DIR) when it answers a round trip (wl_display.sync)
// within 3 seconds of the connection's start. A Unix socket whose listen
// queue is full (a stopped server) has not answered yet: its connection is
// tried again until the 3 seconds are over. The platforms that need a
// device count when it can be opened ("eglfs" and "minimalegl" a DRM node
// /dev/dri/card*, "linuxfb" /dev/fb0), those that need none ("offscreen",
// "minimal", "vnc", ...) always. A display that cannot be reached, that
// refuses the client, that accepts and does not answer or stops partway, or
// whose answer is no message of its protocol counts as none. The connection
// to the display chosen stays open in the choice; the others are closed.
// Without a display chosen, the choice lists why each display asked is none:
// a deadline passed is kNoAnswer, whatever step it stopped; a connection
// that cannot be made, kUnreachable; an answer that is not an acceptance
// (a refusal, a connection closed before the answer, another protocol, a
// screen the X server lacks) and an authority file the check cannot use
// (no regular file, an XDM-AUTHORIZATION-1 entry chosen), kRefused.
// Leaves the caller's last-error word as it was, and no thread behind but
// that of a name lookup or an authority file's reading still under way at
// the deadline, which ends on its own.
TAVRO_PLATFORM_API DisplayChoice choose_display();

} // namespace platform
