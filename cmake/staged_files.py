"""The files of the build's Python writers, written by the rules of the
project's shared file writer (platform/include/tavro/platform/file.h):

- a missing or regular file is written into a new temporary file beside it
  (made new, under a random name), which takes its place with a rename once
  whole; a folder, link, named pipe, device or socket at the name is refused
  and left as it is, and nothing is written through a link;
- every file of a run is staged before the first takes its place, and they
  take their places together only after the standard streams have taken
  everything: each synced and its target checked first, then all renamed
  with a stop held back, so that a stop leaves every target old or every
  target new; a rename that still fails names the targets already new; a
  set that names one file twice (one folder, however reached, and one name)
  is refused before any target is replaced, naming both;
- a new file gets the mode of the file it replaces when that is the user's
  own, else 0644 as root and 0666 less the umask for another user; as root,
  an entry another user owns and a folder another user owns or may write
  are refused;
- a target name of up to 255 bytes is written (the temporary file then goes
  by its random digits alone);
- the folders a run makes are removed again when it fails;
- while a run has a file staged or a folder made, SIGTERM, SIGINT and SIGHUP
  (each unless the program was started with it ignored) end it as a failure
  does, and then by the same signal, with nothing said (a stop taken while
  the set is renamed too, once every target is new); each descriptor is
  closed once, whenever the stop comes;
- a trailing "/" after a name is refused as "is a folder", "is not a folder"
  or "a folder on its path is missing", as the name stands;
- a failure ends the run with "PROGRAM: PATH: cannot be written: REASON"
  (REASON the writer's own words for what stands there, or the system's) and
  exit status 1, a failed write of the standard output with "PROGRAM: the
  standard output cannot be written: REASON"; a write past the file-size
  limit fails with "File too large" instead of ending the program.

A writer runs its main(outputs) through run(); its command line is read by
parser(), where --help prints the usage on the standard output (exit status
0) and an unknown option, a word too many and an empty word where a file or
folder is named are refused with exit status 2.
"""

import argparse
import contextlib
import errno
import os
import secrets
import signal
import stat
import sys

EMPTY_WORD = 'an empty word ("") names no file or folder'
NAME_MAX = 255
MISSING = "a folder on its path is missing"


class WriteError(Exception):
    """A file or folder that cannot be written; the message names it."""


def _kind(mode):
    for test, text in ((stat.S_ISDIR, "is a folder"), (stat.S_ISLNK, "is a symbolic link"),
                       (stat.S_ISFIFO, "is a named pipe"), (stat.S_ISCHR, "is a character device"),
                       (stat.S_ISBLK, "is a block device"), (stat.S_ISSOCK, "is a socket")):
        if test(mode):
            return text
    return "is not a regular file"


def _refused(path, reason):
    return WriteError("%s: cannot be written: %s" % (path, reason))


def _folder_only(path):
    """The reason for a path whose name can only be a folder's (empty, after
    a trailing "/", or "." or ".."): what it stands for."""
    bare = path.rstrip("/") or "/"
    try:
        st = os.stat(bare)
    except (FileNotFoundError, NotADirectoryError):
        return MISSING
    except OSError as e:
        return e.strerror or os.strerror(e.errno or errno.EIO)
    return "is a folder" if stat.S_ISDIR(st.st_mode) else "is not a folder"


_STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class _Stopped(BaseException):
    """A stop signal came while the run had something staged or made."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def _end_by(number):
    """Ends the process by the signal, as if it had not been caught."""
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {number})
    os.kill(os.getpid(), number)
    os._exit(128 + number)


class _Stops:
    """The stop signals while a run has files staged or folders made: each
    that acts as it did at the start (not ignored, not another's) is taken
    then, and raises _Stopped, so that the run ends as a failure does before
    it ends by the signal. What makes or lists a file or folder holds a stop
    back (hold()), so that nothing is made the run does not know of, and so
    does what opens or closes a descriptor and keeps it, so that each is
    closed once."""

    def __init__(self):
        self._before = {}
        self._held = 0
        self._pending = None
        self._pending_busy = False
        self._busy = lambda: False

    def watch(self, busy):
        """Takes the signals; busy() tells whether anything is still staged
        or made."""
        self._busy = busy
        if self._before:
            return
        for number in _STOP_SIGNALS:
            before = signal.getsignal(number)
            if before in (signal.SIG_DFL, signal.default_int_handler):
                self._before[number] = before
                signal.signal(number, self._on_stop)

    def release(self):
        """Gives the signals back once nothing is staged or made."""
        if self._busy():
            return
        for number, before in self._before.items():
            signal.signal(number, before)
        self._before = {}

    def _on_stop(self, number, _frame):
        if self._held:
            # Taken now: a stop taken while anything was staged or made
            # ends the run by its signal, though the set is in place when
            # it acts.
            self._pending = number
            self._pending_busy = self._pending_busy or self._busy()
            return
        self._stop(number, False)

    def _stop(self, number, taken_busy):
        if taken_busy or self._busy():
            raise _Stopped(number)
        before = self._before.get(number, signal.SIG_DFL)
        if before is signal.default_int_handler:
            raise KeyboardInterrupt()
        _end_by(number)

    @contextlib.contextmanager
    def hold(self):
        self._held += 1
        try:
            yield
        finally:
            self._held -= 1
            if not self._held and self._pending is not None:
                number, self._pending = self._pending, None
                taken_busy, self._pending_busy = self._pending_busy, False
                self._stop(number, taken_busy)


_stops = _Stops()


def _system(path, error):
    return _refused(path, error.strerror or os.strerror(error.errno or errno.EIO))


def _umask():
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o077)
    os.umask(mask)
    return mask


def _open_folder(path, folder):
    """An O_PATH descriptor of the target's folder; as root, walked a part at
    a time, each folder root's and open to nobody else (a sticky one
    excepted), a link followed only when it is root's. Called with the stops
    held (_Stops.hold): a descriptor closed and the next taken in its place
    are one step, which no stop splits."""
    flags = os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC
    if os.geteuid() != 0:
        try:
            return os.open(folder, flags)
        except FileNotFoundError:
            raise _refused(path, MISSING) from None
        except NotADirectoryError:
            raise _refused(path, MISSING) from None
        except OSError as e:
            raise _system(path, e) from None
    fd = os.open("/" if folder.startswith("/") else ".", flags)
    try:
        for part in folder.split("/"):
            if part in ("", "."):
                continue
            try:
                st = os.stat(part, dir_fd=fd, follow_symlinks=False)
                if stat.S_ISLNK(st.st_mode) and st.st_uid != os.geteuid():
                    raise _refused(path, "a folder on its path is another user's link")
                following = os.open(part, flags, dir_fd=fd)
            except (FileNotFoundError, NotADirectoryError):
                raise _refused(path, MISSING) from None
            except OSError as e:
                raise _system(path, e) from None
            fd, above = following, fd
            os.close(above)
            st = os.fstat(fd)
            if st.st_uid != os.geteuid() or (st.st_mode & 0o022 and not st.st_mode & stat.S_ISVTX):
                raise _refused(path, "a folder on its path is another user's or open to others")
        st = os.fstat(fd)
        if st.st_uid != os.geteuid() or (st.st_mode & 0o022 and not st.st_mode & stat.S_ISVTX):
            raise _refused(path, "its folder is another user's or open to others")
        return fd
    except BaseException:
        os.close(fd)
        raise


class _Staged:
    """One file written whole beside its target; it joins staged once its
    temporary file is made."""

    def __init__(self, path, data, staged):
        self.path = path
        self.fd = -1
        self.dir = -1
        self.temporary = None
        slash = path.rfind("/")
        folder = "." if slash < 0 else "/" if slash == 0 else path[:slash]
        self.name = path[slash + 1:]
        if self.name in ("", ".", ".."):
            raise _refused(path, _folder_only(path))
        try:
            with _stops.hold():
                self.dir = _open_folder(path, folder)
            self._start(data, staged)
        except BaseException:
            self.abandon()
            raise

    def _start(self, data, staged):
        as_root = os.geteuid() == 0
        try:
            st = os.stat(self.name, dir_fd=self.dir, follow_symlinks=False)
        except FileNotFoundError:
            st = None
        except OSError as e:
            raise _system(self.path, e) from None
        if st is not None and as_root and st.st_uid != os.geteuid():
            raise _refused(self.path, "is another user's file" if stat.S_ISREG(st.st_mode) else
                           "is another user's entry")
        if st is not None and not stat.S_ISREG(st.st_mode):
            raise _refused(self.path, _kind(st.st_mode))
        if st is not None and st.st_uid == os.geteuid():
            mode = st.st_mode & 0o777
        else:
            mode = 0o644 if as_root else 0o666 & ~_umask()
        short = len(os.fsencode(self.name)) + 14 > NAME_MAX
        flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        for _ in range(100):
            digits = secrets.token_hex(4)
            name = "." + digits + ".tmp" if short else "." + self.name + "." + digits + ".tmp"
            try:
                with _stops.hold():
                    self.fd = os.open(name, flags, 0o600, dir_fd=self.dir)
                    self.temporary = name
                    staged.append(self)
            except FileExistsError:
                continue
            except OSError as e:
                if e.errno == errno.ENAMETOOLONG and not short:
                    short = True
                    continue
                raise _system(self.path, e) from None
            break
        else:
            raise _refused(self.path, "no temporary file can be made beside it")
        try:
            os.fchmod(self.fd, mode)
            view = memoryview(data)
            while view:
                view = view[os.write(self.fd, view):]
        except OSError as e:
            raise _system(self.path, e) from None

    def sync(self):
        """Makes the file whole on the disk and closes it."""
        try:
            os.fsync(self.fd)
            with _stops.hold():
                fd, self.fd = self.fd, -1
                os.close(fd)
        except OSError as e:
            raise _system(self.path, e) from None

    def check(self):
        """Whether the name is still missing or a regular file the writer
        may replace: True when it is there."""
        try:
            st = os.stat(self.name, dir_fd=self.dir, follow_symlinks=False)
        except FileNotFoundError:
            return False
        except OSError as e:
            raise _system(self.path, e) from None
        if not stat.S_ISREG(st.st_mode) or (os.geteuid() == 0 and st.st_uid != os.geteuid()):
            raise _refused(self.path, "was replaced by something else while it was written")
        return True

    def place(self):
        """Puts the synced file in place, the name checked again."""
        try:
            for _ in range(8):
                if self.check():
                    os.rename(self.temporary, self.name, src_dir_fd=self.dir, dst_dir_fd=self.dir)
                    self.temporary = None
                    return
                # Nothing there: a name that appears meanwhile is never
                # replaced unseen.
                try:
                    os.link(self.temporary, self.name, src_dir_fd=self.dir, dst_dir_fd=self.dir,
                            follow_symlinks=False)
                except FileExistsError:
                    continue
                os.unlink(self.temporary, dir_fd=self.dir)
                self.temporary = None
                return
            raise _refused(self.path, "keeps changing while it is put in place")
        except OSError as e:
            raise _system(self.path, e) from None

    def abandon(self):
        """Closes the descriptors and removes the temporary file, each once:
        a stop waits until they are gone."""
        with _stops.hold():
            if self.fd >= 0:
                fd, self.fd = self.fd, -1
                os.close(fd)
            if self.temporary is not None:
                try:
                    os.unlink(self.temporary, dir_fd=self.dir)
                except OSError:
                    pass
                self.temporary = None
            if self.dir >= 0:
                fd, self.dir = self.dir, -1
                os.close(fd)


class Outputs:
    """A run's files, staged as they come and put in place together."""

    def __init__(self):
        self._staged = []
        self._made = []

    def make_folder(self, path):
        """Makes the folder and the missing folders above it (0777 less the
        umask); they are removed again when the run fails."""
        if not path:
            raise WriteError(EMPTY_WORD)
        missing = []
        at = path.rstrip("/") or "/"
        while True:
            try:
                if stat.S_ISDIR(os.stat(at).st_mode):
                    break
                raise NotADirectoryError()
            except FileNotFoundError:
                missing.append(at)
            except NotADirectoryError:
                raise WriteError("%s: cannot be made: a part of its path is not a folder" % path) from None
            except OSError as e:
                raise WriteError("%s: cannot be made: %s" % (path, e.strerror)) from None
            slash = at.rfind("/")
            if slash < 0:
                break
            at = at[:slash].rstrip("/")
            if not at:
                break
        for folder in reversed(missing):
            _stops.watch(self._busy)
            try:
                with _stops.hold():
                    os.mkdir(folder, 0o777)
                    self._made.append(folder)
            except FileExistsError:
                continue
            except OSError as e:
                _stops.release()
                raise WriteError("%s: cannot be made: %s" % (path, e.strerror)) from None

    def _busy(self):
        return bool(self._staged or self._made)

    def stage(self, path, data):
        """Writes the bytes (or ASCII text) whole beside path."""
        if isinstance(data, str):
            data = data.encode("ascii")
        _stops.watch(self._busy)
        _Staged(path, data, self._staged)

    def commit(self):
        """Puts every staged file in place together once the standard
        streams have taken everything: each synced and its target checked
        first, so that a failure leaves every target as it was, then all
        renamed with a stop held back, so that a stop leaves them all old
        or all new. A rename that still fails names the targets already
        new. A set that names one file twice (the same folder, by device
        and inode, and the same name) is refused before anything else,
        naming both. Every temporary file is gone either way."""
        self._each_target_once()
        _check_streams()
        for file in self._staged:
            file.sync()
        for file in self._staged:
            file.check()
        with _stops.hold():
            placed = []
            try:
                for file in self._staged:
                    try:
                        file.place()
                    except WriteError as e:
                        if not placed:
                            raise
                        raise WriteError("%s; already new: %s" % (e, ", ".join(placed))) from None
                    placed.append(file.path)
            finally:
                for file in self._staged:
                    file.abandon()
                self._staged = []
            self._made = []
        _stops.release()

    def _each_target_once(self):
        seen = {}
        for file in self._staged:
            try:
                st = os.fstat(file.dir)
            except OSError as e:
                raise _system(file.path, e) from None
            key = (st.st_dev, st.st_ino, file.name)
            if key in seen:
                raise _refused(file.path, "is the same file as " + seen[key])
            seen[key] = file.path

    def abandon(self):
        for file in self._staged:
            file.abandon()
        self._staged = []
        for folder in reversed(self._made):
            try:
                os.rmdir(folder)
            except OSError:
                pass
        self._made = []
        _stops.release()


class _Stream:
    """A standard stream whose first failure is kept (a closed descriptor is
    one that fails)."""

    def __init__(self, stream):
        self._stream = stream
        self.error = None

    def _fail(self, error):
        if self.error is None:
            self.error = error
        raise error

    def write(self, text):
        if self._stream is None:
            self._fail(OSError(errno.EBADF, os.strerror(errno.EBADF)))
        try:
            return self._stream.write(text)
        except OSError as e:
            self._fail(e)

    def flush(self):
        if self._stream is None:
            return
        try:
            self._stream.flush()
        except OSError as e:
            self._fail(e)

    def __getattr__(self, name):
        return getattr(self._stream, name)


def _reason(error):
    return error.strerror or os.strerror(error.errno or errno.EIO)


def _check_streams():
    for stream, name in ((sys.stdout, "output"), (sys.stderr, "error")):
        try:
            stream.flush()
        except OSError:
            pass
        if isinstance(stream, _Stream) and stream.error is not None:
            raise WriteError("the standard %s cannot be written: %s" % (name, _reason(stream.error)))


def word(text):
    """An argparse type for a word that names a file or folder."""
    if not text:
        raise argparse.ArgumentTypeError(EMPTY_WORD)
    return text


class _Parser(argparse.ArgumentParser):
    """argparse, with an unknown option named before a missing one."""

    def parse_args(self, args=None, namespace=None):
        args = sys.argv[1:] if args is None else list(args)
        if "-h" not in args and "--help" not in args:
            for arg in args:
                if arg == "--":
                    break
                if len(arg) > 1 and arg.startswith("-") and arg.split("=", 1)[0] not in self._option_string_actions:
                    self.error("unknown option " + arg)
        return super().parse_args(args, namespace)


def parser(program, doc):
    """The command line's parser: its usage and description from doc."""
    return _Parser(prog=program, description=doc, allow_abbrev=False,
                   formatter_class=argparse.RawDescriptionHelpFormatter)


def _tell(program, message):
    try:
        sys.stderr.write("%s: %s\n" % (program, message))
        sys.stderr.flush()
    except OSError:
        pass


def run(program, main):
    """Runs main(outputs) as the program and ends the process with its exit
    status, after the checks of the standard streams."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    sys.stdout = _Stream(sys.stdout)
    sys.stderr = _Stream(sys.stderr)
    outputs = Outputs()
    status = 1
    try:
        try:
            status = main(outputs) or 0
        except SystemExit as e:  # argparse's --help and refusals
            status = e.code if isinstance(e.code, int) else 0 if e.code is None else 1
            if isinstance(e.code, str):
                _tell(program, e.code)
        except WriteError as e:
            _tell(program, str(e))
            status = 1
        except OSError as e:
            # A file it reads names itself; a write without one is the
            # standard output's.
            _tell(program, "%s: %s" % (e.filename, _reason(e)) if e.filename is not None else
                  "the standard output cannot be written: %s" % _reason(e))
            status = 1
        finally:
            with _stops.hold():
                outputs.abandon()
    except _Stopped as stopped:
        _end_by(stopped.number)
    try:
        _check_streams()
    except WriteError as e:
        if status == 0:
            _tell(program, str(e))
            status = 1
    os._exit(status)
