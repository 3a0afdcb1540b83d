// File-system paths in the manager's normal form: "\" separators, "." and
// ".." resolved while the path is built, names checked against the Windows
// naming rules. Paths from the system ("/usr/lib/") enter through fromNative
// (giving "\usr\lib\"); toNative gives the system's text wherever a path
// leaves the manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

class Path {
public:
  enum SegmentKind : std::uint32_t {
    Root = 1,      // "\" at the start
    Drive = 2,     // "C:" then "\"
    Current = 3,   // ".\" as the whole of an otherwise empty path
    Parent = 4,    // ".." then "\"
    Folder = 5,    // a name then "\"
    FinalName = 6, // a last name without separator
  };
  struct Segment {
    std::uint32_t offset; // index into the text
    std::uint32_t length; // without the "\" that follows
    SegmentKind kind;
  };
  enum Kind { Invalid = 0, FilePath = 1, DirectoryPath = 2 };

  // The empty (invalid) path.
  Path() = default;
  // Parses the text; an empty text or a text that breaks the grammar gives
  // the empty path, an otherwise empty result ".\".
  explicit Path(std::u16string_view text);

  const std::u16string &toString() const { return text_; }
  const std::vector<Segment> &segments() const { return segments_; }
  Kind kind() const;
  bool isFile() const { return kind() == FilePath; }
  bool isDirectory() const { return kind() == DirectoryPath; }
  bool isValid() const { return !segments_.empty(); }

  // Parses text onto this directory path (a trailing "." dropped first); a
  // file or empty path, or a text that breaks the grammar, makes this path
  // empty. Returns this path.
  Path &append(std::u16string_view text);
  Path combine(std::u16string_view text) const;
  // Applies the other path's segments to this directory path; otherwise (or
  // when the other is empty) this path becomes empty.
  Path &appendPath(const Path &other);
  static Path combinePath(const Path &left, const Path &right);
  Path &prependPath(const Path &base);
  Path &prepend(std::u16string_view base);

  // The path of a system text ("/" separators, UTF-8). A system name may
  // hold what the naming rules refuse (a control character, one of
  // " * : < > ? | \, a blank at its start or end): each such character is
  // held as its private-use stand-in (U+F000 plus its code, as POSIX layers
  // on Windows store such names), which toNative turns back. The empty path
  // for a text that is not UTF-8, that holds a stand-in itself (it could not
  // be told from the character it stands for) or that breaks the grammar.
  static Path fromNative(std::string_view text);
  // One system name (no "/") in the form fromNative gives it; false when it
  // has none.
  static bool nameFromNative(std::string_view name, std::u16string &out);

  // The system's text of this path ("/" separators, UTF-8, every stand-in
  // turned back into its character), or false with error 3 (path not found)
  // when there is none: the empty path, or a path with a drive.
  bool toNative(std::string &out, std::uint32_t &error) const;

  // The system's temporary folder (std::filesystem::temp_directory_path),
  // built at its first successful use and then kept; empty while it cannot
  // be read.
  static Path tempDirectory();
  // The program file (/proc/self/exe), built at first use and kept.
  static Path moduleFile();
  // The program's folder.
  static Path moduleDirectory();

private:
  bool parseOnto(std::u16string_view text);
  bool apply(SegmentKind kind, std::u16string_view name);
  void removeLast();
  void add(SegmentKind kind, std::u16string_view name);
  void dropTrailingCurrent();
  void normaliseEmpty();

  std::u16string text_;
  std::vector<Segment> segments_;
};

// The text of Path::moduleFile up to and including its last "\".
const std::u16string &moduleDirectoryText();
// The program file's own text as the system gives it, without stand-ins
// (for values that name the program, such as the autorun value).
const std::u16string &moduleFileText();

} // namespace manager
