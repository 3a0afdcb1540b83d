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

bool isForbidden(char16_t c) {
  return c < 32 || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'?' || c == u'|';
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The kind of one segment of text starting at offset start, or false when it
// breaks the naming rules.
bool classify(std::u16string_view seg, std::size_t start, bool final, Path::SegmentKind &kind) {
  if (seg.find(u':') != std::u16string_view::npos) {
    if (start != 0 || seg.size() != 2 || seg[1] != u':' || !isAsciiLetter(seg[0]))
      return false;
    kind = Path::Drive;
    return true;
  }
  if (seg.front() == u' ' || seg.back() == u' ')
    return false;
  if (seg == u".")
    kind = Path::Current;
  else if (seg == u"..")
    kind = Path::Parent;
  else
    kind = final ? Path::FinalName : Path::Folder;
  return true;
}

std::u16string fromSystemText(const std::string &text) {
  std::u16string out;
  if (!platform::utf8_to_utf16_strict(text, out))
    return {};
  return out;
}

} // namespace

Path::Path(std::u16string_view text) {
  if (text.empty())
    return;
  text_.reserve(260);
  if (!parseOnto(text)) {
    *this = Path();
    return;
  }
  normaliseEmpty();
}

Path::Kind Path::kind() const {
  if (segments_.empty())
    return Invalid;
  return segments_.back().kind == FinalName ? FilePath : DirectoryPath;
}

bool Path::parseOnto(std::u16string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::size_t i = pos;
    for (; i < text.size() && !isSeparator(text[i]); ++i)
      if (isForbidden(text[i]))
        return false;
    if (i == 0) {
      if (!apply(Root, {}))
        return false;
      pos = 1;
      continue;
    }
    if (i == start)
      return false; // two separators in a row, or one right after the root
    bool final = i == text.size();
    std::u16string_view seg = text.substr(start, i - start);
    SegmentKind kind;
    if (!classify(seg, start, final, kind) || !apply(kind, seg))
      return false;
    pos = final ? i : i + 1;
  }
  return true;
}

bool Path::apply(SegmentKind kind, std::u16string_view name) {
  switch (kind) {
  case Root:
    while (!segments_.empty() && segments_.back().kind != Root && segments_.back().kind != Drive)
      removeLast();
    if (segments_.empty())
      add(Root, {});
    return true;
  case Drive:
    text_.clear();
    segments_.clear();
    add(Drive, name);
    return true;
  case Current:
    return true;
  case Parent:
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

void Path::removeLast() {
  text_.resize(segments_.back().offset);
  segments_.pop_back();
}

void Path::dropTrailingCurrent() {
  if (!segments_.empty() && segments_.back().kind == Current)
    removeLast();
}

void Path::normaliseEmpty() {
  if (segments_.empty())
    add(Current, {});
}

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

Path &Path::prependPath(const Path &base) {
  *this = combinePath(base, *this);
  return *this;
}

Path &Path::prepend(std::u16string_view base) { return prependPath(Path(base)); }

bool Path::toNative(std::string &out, std::uint32_t &error) const {
  error = platform::kErrorPathNotFound;
  if (segments_.empty() || segments_.front().kind == Drive)
    return false;
  std::u16string text = text_;
  for (char16_t &c : text)
    if (c == u'\\')
      c = u'/';
  out = platform::utf16_to_utf8(text);
  error = platform::kErrorSuccess;
  return true;
}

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
  if (dir.back() != '/')
    dir += '/';
  Path p(fromSystemText(dir));
  if (p.isDirectory())
    cached = p;
  return cached;
}

const std::u16string &moduleFileText() {
  static const std::u16string text = [] {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return ec ? std::u16string() : fromSystemText(exe);
  }();
  return text;
}

Path Path::moduleFile() {
  static const Path file(moduleFileText());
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

Path Path::moduleDirectory() {
  static const Path dir(moduleDirectoryText());
  return dir;
}

} // namespace manager
