// Paths in normal form: the scanner, the segment rules and the cached
// program and temporary folders.
#include "tavro/common/path.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"

namespace manager {
namespace {

// Control characters below 32 and the marks " * < > ? | make the whole text fail to parse. A colon
// is judged later by classify, and the separators by the scanner.
bool isForbidden(char16_t c) {
  return c < 32 || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'?' || c == u'|';
}

// Both slash kinds end a segment, so "a/b" and "a\b" give the same path.
bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The kind of one segment of text starting at offset start, or false when it
// breaks the naming rules.
bool classify(std::u16string_view seg, std::size_t start, bool final, Path::SegmentKind &kind) {
  // A colon is accepted only as a two-character drive "X:" at offset 0 of the whole text, so
  // "c:\x" parses, while "x:y" or "\c:" fails.
  if (seg.find(u':') != std::u16string_view::npos) {
    if (start != 0 || seg.size() != 2 || seg[1] != u':' || !isAsciiLetter(seg[0]))
      return false;
    kind = Path::Drive;
    return true;
  }
  // The scanner refuses empty segments before calling here, so front() and back() always exist.
  if (seg.front() == u' ' || seg.back() == u' ')
    return false;
  // Only an ordinary name depends on final: the last segment with no separator after it becomes
  // FinalName (a file), and any other becomes Folder.
  if (seg == u".")
    kind = Path::Current;
  else if (seg == u"..")
    kind = Path::Parent;
  else
    kind = final ? Path::FinalName : Path::Folder;
  return true;
}

// A character the naming rules refuse in a name is held as U+F000 plus its
// code, so that a system name keeps every character it has; a blank needs
// it only at a name's start or end.
constexpr char16_t kStandInBase = 0xF000;

// Colon and backslash are listed because the path form reserves them, though a native name may
// hold them. NUL is left out (c > 0), since nameFromNative refuses it first.
bool needsStandIn(char16_t c) {
  return (c > 0 && c < 32) || c == u'"' || c == u'*' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
         c == u'|' || c == u'\\';
}

// Only the shifted codes this scheme produces count as escaped: U+F000 plus a blank or plus a
// needsStandIn character. Any other code in the 0xF000 block stays an ordinary character.
bool isStandIn(char16_t c) {
  if (c < kStandInBase || c >= kStandInBase + 0x80)
    return false;
  const auto code = static_cast<char16_t>(c - kStandInBase);
  return code == u' ' || needsStandIn(code);
}

// Invalid UTF-8 gives an empty string, never a partly converted one.
std::u16string fromSystemText(const std::string &text) {
  std::u16string out;
  if (!platform::utf8_to_utf16_strict(text, out))
    return {};
  return out;
}

// The program file as the system names it; empty when it cannot be read.
const std::string &moduleFileNative() {
  // Read once per process. An unreadable link leaves the cached text empty for good.
  static const std::string text = [] {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return ec ? std::string() : exe;
  }();
  return text;
}

} // namespace

// An empty text leaves the default, Invalid path. A parse failure resets the object, so no
// half-built segments remain.
Path::Path(std::u16string_view text) {
  if (text.empty())
    return;
  text_.reserve(260);
  if (!parseOnto(text)) {
    *this = Path();
    return;
  }
  // A text that resolves to nothing becomes ".\": "a\.." adds Folder a, the final ".." removes it,
  // and a Current segment is added, so kind() reports DirectoryPath instead of Invalid.
  normaliseEmpty();
}

// Root, Drive, Current, Parent and Folder last all make a directory. Only a trailing FinalName
// makes a file.
Path::Kind Path::kind() const {
  if (segments_.empty())
    return Invalid;
  return segments_.back().kind == FinalName ? FilePath : DirectoryPath;
}

// Segments are merged onto those already held, so append reuses this scanner. A trailing separator
// ends the loop after a Folder, as in "a\".
bool Path::parseOnto(std::u16string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::size_t i = pos;
    for (; i < text.size() && !isSeparator(text[i]); ++i)
      if (isForbidden(text[i]))
        return false;
    // i is 0 only when the text opens with a separator at offset 0, and that separator means the
    // root.
    if (i == 0) {
      if (!apply(Root, {}))
        return false;
      pos = 1;
      continue;
    }
    if (i == start)
      return false; // two separators in a row, or one right after the root
    // "a\b" makes b a FinalName, while "a\b\" makes it a Folder.
    bool final = i == text.size();
    std::u16string_view seg = text.substr(start, i - start);
    SegmentKind kind;
    if (!classify(seg, start, final, kind) || !apply(kind, seg))
      return false;
    pos = final ? i : i + 1;
  }
  return true;
}

// Applies one segment to the normalised list, resolving "." and ".." as it goes.
bool Path::apply(SegmentKind kind, std::u16string_view name) {
  switch (kind) {
  case Root:
    // A root keeps the drive or root already held and drops everything after it: "C:\a" followed
    // by a root gives "C:\". Leading ".." segments are dropped too.
    while (!segments_.empty() && segments_.back().kind != Root && segments_.back().kind != Drive)
      removeLast();
    if (segments_.empty())
      add(Root, {});
    return true;
  // A drive discards everything before it.
  case Drive:
    text_.clear();
    segments_.clear();
    add(Drive, name);
    return true;
  case Current:
    return true;
  case Parent:
    // A ".." with nothing to cancel is kept, so "..\..\x" stays relative. Over a Folder it cancels
    // that folder. Over a Root or Drive it fails, so "\.." is Invalid.
    if (segments_.empty() || segments_.back().kind == Parent) {
      add(Parent, u"..");
      return true;
    }
    if (segments_.back().kind == Folder) {
      removeLast();
      return true;
    }
    return false;
  case Folder:
  case FinalName:
    add(kind, name);
    return true;
  }
  return false;
}

// Every segment records its offset in text_ and its name length. Drive letters are upper-cased, so
// "c:" is held as "C:\". Each segment except FinalName ends in a backslash, which keeps text_ in
// one canonical form.
void Path::add(SegmentKind kind, std::u16string_view name) {
  auto offset = static_cast<std::uint32_t>(text_.size());
  switch (kind) {
  case Root:
    segments_.push_back({offset, 0, Root});
    text_ += u'\\';
    return;
  case Drive:
    segments_.push_back({offset, 2, Drive});
    text_ += platform::ascii_upper(name[0]);
    text_ += u":\\";
    return;
  case Current:
    segments_.push_back({offset, 2, Current});
    text_ += u".\\";
    return;
  case Parent:
  case Folder:
    segments_.push_back({offset, static_cast<std::uint32_t>(name.size()), kind});
    text_ += name;
    text_ += u'\\';
    return;
  case FinalName:
    segments_.push_back({offset, static_cast<std::uint32_t>(name.size()), kind});
    text_ += name;
    return;
  }
}

// text_ is always exactly the concatenation of the segments in order, so cutting it at the last
// segment's offset removes that segment's text.
void Path::removeLast() {
  text_.resize(segments_.back().offset);
  segments_.pop_back();
}

// Current only stands for an otherwise empty path, so it is removed before more segments arrive;
// appending "x" to "." gives "x" and not ".\x".
void Path::dropTrailingCurrent() {
  if (!segments_.empty() && segments_.back().kind == Current)
    removeLast();
}

void Path::normaliseEmpty() {
  if (segments_.empty())
    add(Current, {});
}

// Only a directory can be extended; a file or Invalid path turns Invalid. The appended ".." can
// cancel this path's folders: "\a\" plus "..\b" gives "\b".
Path &Path::append(std::u16string_view text) {
  if (!isDirectory()) {
    *this = Path();
    return *this;
  }
  dropTrailingCurrent();
  if (!parseOnto(text)) {
    *this = Path();
    return *this;
  }
  normaliseEmpty();
  return *this;
}

Path Path::combine(std::u16string_view text) const {
  Path p = *this;
  p.append(text);
  return p;
}

// The other path's normalised segments are replayed through apply. Its Root or Drive therefore
// trims or replaces this path, and its leading ".." segments cancel this path's folders.
Path &Path::appendPath(const Path &other) {
  if (!isDirectory() || !other.isValid()) {
    *this = Path();
    return *this;
  }
  // The other path may be this one: work from a copy of its segments.
  const Path source = other;
  dropTrailingCurrent();
  for (const Segment &s : source.segments_) {
    if (!apply(s.kind, std::u16string_view(source.text_).substr(s.offset, s.length))) {
      *this = Path();
      return *this;
    }
  }
  normaliseEmpty();
  return *this;
}

Path Path::combinePath(const Path &left, const Path &right) {
  Path p = left;
  p.appendPath(right);
  return p;
}

// The base becomes the left side, so it must be a directory and this path must be valid; otherwise
// the result is Invalid.
Path &Path::prependPath(const Path &base) {
  *this = combinePath(base, *this);
  return *this;
}

// A base text that fails to parse is Invalid, and appendPath then turns the result Invalid.
Path &Path::prepend(std::u16string_view base) { return prependPath(Path(base)); }

// Converts one native name to the path form. Each reserved character, and a blank at either end,
// is shifted to U+F000 plus its code, so "a:b" becomes a, U+F03A, b. A native name that already
// holds a shifted code is refused, because it could not be told apart when converted back.
bool Path::nameFromNative(std::string_view name, std::u16string &out) {
  std::u16string wide;
  // A name holds no separator, and no NUL, which no system name has.
  if (!platform::utf8_to_utf16_strict(name, wide) || wide.find(u'/') != std::u16string::npos ||
      wide.find(u'\0') != std::u16string::npos)
    return false;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char16_t &c = wide[i];
    if (isStandIn(c))
      return false;
    const bool edgeBlank = c == u' ' && (i == 0 || i + 1 == wide.size());
    if (edgeBlank || needsStandIn(c))
      c = static_cast<char16_t>(kStandInBase + c);
  }
  out = std::move(wide);
  return true;
}

// Splits at each '/', converts each name and joins them with '/' for the parser. Empty names pass
// through: "/tmp/x" gives a root, Folder tmp and FinalName x, while "a//b" fails in the parser.
Path Path::fromNative(std::string_view text) {
  std::u16string wide;
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    std::u16string name;
    if (!nameFromNative(text.substr(start, slash - start), name))
      return Path();
    wide += name;
    if (slash == std::string_view::npos)
      break;
    wide += u'/';
    start = slash + 1;
  }
  return Path(wide);
}

// A path with a drive has no native form and fails with kErrorPathNotFound. Otherwise backslashes
// become '/' and shifted codes return to their characters, which undoes fromNative.
bool Path::toNative(std::string &out, std::uint32_t &error) const {
  error = platform::kErrorPathNotFound;
  if (segments_.empty() || segments_.front().kind == Drive)
    return false;
  std::u16string text = text_;
  for (char16_t &c : text) {
    if (c == u'\\')
      c = u'/';
    else if (isStandIn(c))
      c = static_cast<char16_t>(c - kStandInBase);
  }
  out = platform::utf16_to_utf8(text);
  error = platform::kErrorSuccess;
  return true;
}

// The mutex guards the cache. Only a directory result is kept, so a failed lookup is tried again
// on the next call.
Path Path::tempDirectory() {
  static std::mutex lock;
  static Path cached;
  std::lock_guard<std::mutex> guard(lock);
  if (cached.isValid())
    return cached;
  // Read again at the next use while the system cannot name it.
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || dir.empty())
    return Path();
  // Without the trailing slash, fromNative would make the last name a FinalName, and isDirectory
  // would fail.
  if (dir.back() != '/')
    dir += '/';
  Path p = fromNative(dir);
  if (p.isDirectory())
    cached = p;
  return cached;
}

// The raw program file name in UTF-16, without path parsing; it is empty when unreadable or when
// it is not valid UTF-8.
const std::u16string &moduleFileText() {
  static const std::u16string text = fromSystemText(moduleFileNative());
  return text;
}

Path Path::moduleFile() {
  static const Path file = fromNative(moduleFileNative());
  return file;
}

const std::u16string &moduleDirectoryText() {
  static const std::u16string text = [] {
    const std::u16string file = Path::moduleFile().toString();
    std::size_t slash = file.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : file.substr(0, slash + 1);
  }();
  return text;
}

// An empty directory text parses to an Invalid path.
Path Path::moduleDirectory() {
  static const Path dir(moduleDirectoryText());
  return dir;
}

} // namespace manager
