// The markup pass: a tokenizer that follows the HTML syntax closely enough to
// count nesting, take style sheets out and cut what nests too deep, in one
// pass over the text.
#include "markup.h"

#include <cstring>
#include <unordered_map>

#include "tavro/platform/text.h"

namespace htmlayout::detail {
namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What the pass needs to know of a tag name.
struct NameInfo {
  bool isVoid = false;  // never has content
  bool rawText = false; // its content is text up to its own end tag
  int weight = 1;       // levels it may take in the tree
};

NameInfo classify(std::string_view name) {
  static const char *const kVoid[] = {"area",  "base",  "basefont", "bgsound", "br",    "col",
                                      "embed", "frame", "hr",       "img",     "input", "keygen",
                                      "link",  "meta",  "param",    "source",  "track", "wbr"};
  static const char *const kRaw[] = {"script",   "style",    "xmp",   "iframe",  "noembed",
                                     "noframes", "noscript", "title", "textarea"};
  NameInfo info;
  for (const char *v : kVoid)
    info.isVoid = info.isVoid || name == v;
  for (const char *v : kRaw)
    info.rawText = info.rawText || name == v;
  // A row may get a row group, a cell a row group and a row; html, head and
  // body exist once whether written or not (the parser merges later ones
  // into them), so the caller counts them.
  if (name == "html" || name == "head" || name == "body")
    info.weight = 0;
  else if (name == "tr")
    info.weight = 2;
  else if (name == "td" || name == "th")
    info.weight = 3;
  return info;
}

// Decodes the few character references a style link's attributes may hold.
std::string decodeAttribute(std::string_view v) {
  static const std::pair<const char *, const char *> kRefs[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}};
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size();) {
    bool replaced = false;
    if (v[i] == '&') {
      for (const auto &[ref, ch] : kRefs) {
        std::size_t n = std::strlen(ref);
        if (v.substr(i, n) == ref) {
          out += ch;
          i += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced)
      out += v[i++];
  }
  return out;
}

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// A start or end tag read from '<' to its '>'.
struct Tag {
  int name = 0;        // the interned lower-case name
  std::size_t end = 0; // just past '>'
  bool complete = false;
};

class Pass {
public:
  Pass(std::string_view in, int baseDepth, int maxDepth) : in_(in), depth_(baseDepth), max_(maxDepth) {
    result_.markup.reserve(in.size());
  }

  PreparedMarkup run() {
    std::size_t i = 0;
    while (i < in_.size()) {
      std::size_t lt = in_.find('<', i);
      if (lt == std::string_view::npos)
        lt = in_.size();
      emit(in_.substr(i, lt - i));
      if (lt >= in_.size())
        break;
      i = markupAt(lt);
    }
    return std::move(result_);
  }

private:
  // Copies text unless a cut element is being skipped; NUL becomes U+FFFD.
  void emit(std::string_view text) {
    if (skipping())
      return;
    std::size_t from = 0;
    while (true) {
      std::size_t nul = text.find('\0', from);
      result_.markup.append(text.substr(from, nul == std::string_view::npos ? nul : nul - from));
      if (nul == std::string_view::npos)
        return;
      result_.markup += "\xEF\xBF\xBD";
      from = nul + 1;
    }
  }

  bool skipping() const { return cutLevel_ >= 0; }

  // Handles the markup that starts with '<' at `lt`; returns where text goes on.
  std::size_t markupAt(std::size_t lt) {
    std::string_view rest = in_.substr(lt);
    if (rest.starts_with("<!--"))
      return copyUpTo(lt, commentEnd(lt));
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?'))
      return copyUpTo(lt, pastNext('>', lt + 2));
    if (rest.size() >= 2 && rest[1] == '/') {
      if (rest.size() >= 3 && isAsciiAlpha(rest[2]))
        return endTag(lt);
      if (rest.size() >= 3 && rest[2] == '>')
        return copyUpTo(lt, lt + 3);
      return copyUpTo(lt, pastNext('>', lt + 2)); // a bogus comment
    }
    if (rest.size() >= 2 && isAsciiAlpha(rest[1]))
      return startTag(lt);
    emit("<");
    return lt + 1;
  }

  std::size_t copyUpTo(std::size_t from, std::size_t to) {
    emit(in_.substr(from, to - from));
    return to;
  }

  std::size_t pastNext(char c, std::size_t from) const {
    std::size_t at = in_.find(c, from);
    return at == std::string_view::npos ? in_.size() : at + 1;
  }

  // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" end at once.
  std::size_t commentEnd(std::size_t lt) const {
    std::size_t body = lt + 4;
    std::string_view rest = in_.substr(body);
    if (rest.starts_with(">"))
      return body + 1;
    if (rest.starts_with("->"))
      return body + 2;
    for (std::size_t at = in_.find("--", body); at != std::string_view::npos; at = in_.find("--", at + 1)) {
      std::string_view tail = in_.substr(at + 2);
      if (tail.starts_with(">"))
        return at + 3;
      if (tail.starts_with("!>"))
        return at + 4;
    }
    return in_.size();
  }

  // The id of a lower-case tag name; each name is classified once.
  int intern(std::string_view name) {
    scratch_.assign(name);
    for (char &c : scratch_)
      c = platform::ascii_lower(c);
    auto found = ids_.find(scratch_);
    if (found != ids_.end())
      return found->second;
    int id = static_cast<int>(names_.size());
    names_.push_back({scratch_, classify(scratch_)});
    openCount_.push_back(0);
    ids_.emplace(scratch_, id);
    return id;
  }

  // Reads a tag's name and attributes (into attributes_) as the HTML
  // tokenizer does. A tag the input ends inside is incomplete (the parser
  // drops it).
  Tag readTag(std::size_t nameStart) {
    Tag tag;
    attributes_.clear();
    std::size_t i = nameStart;
    while (i < in_.size() && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>')
      ++i;
    tag.name = intern(in_.substr(nameStart, i - nameStart));
    while (i < in_.size()) {
      char c = in_[i];
      if (isSpace(c) || c == '/') {
        ++i;
        continue;
      }
      if (c == '>') {
        tag.end = i + 1;
        tag.complete = true;
        return tag;
      }
      std::size_t nameFrom = i++; // a name may start with '='
      while (i < in_.size() && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=')
        ++i;
      Attribute attribute{in_.substr(nameFrom, i - nameFrom), {}};
      std::size_t j = i;
      while (j < in_.size() && isSpace(in_[j]))
        ++j;
      if (j < in_.size() && in_[j] == '=') {
        ++j;
        while (j < in_.size() && isSpace(in_[j]))
          ++j;
        if (j < in_.size() && (in_[j] == '"' || in_[j] == '\'')) {
          std::size_t close = in_.find(in_[j], j + 1);
          if (close == std::string_view::npos)
            break;
          attribute.value = in_.substr(j + 1, close - j - 1);
          j = close + 1;
        } else {
          std::size_t from = j;
          while (j < in_.size() && !isSpace(in_[j]) && in_[j] != '>')
            ++j;
          attribute.value = in_.substr(from, j - from);
        }
        i = j;
      }
      attributes_.push_back(attribute);
    }
    tag.end = in_.size();
    return tag;
  }

  // An attribute of the tag read last.
  std::string_view attributeOf(std::string_view name) const {
    for (const Attribute &a : attributes_)
      if (platform::equal_ascii_nocase(a.name, name))
        return a.value;
    return {};
  }

  static bool relIsStylesheet(std::string_view rel) {
    std::string r = platform::ascii_lower_copy(rel);
    std::size_t i = 0;
    while (i < r.size()) {
      while (i < r.size() && isSpace(r[i]))
        ++i;
      std::size_t from = i;
      while (i < r.size() && !isSpace(r[i]))
        ++i;
      if (r.substr(from, i - from) == "stylesheet")
        return true;
    }
    return false;
  }

  // Where the raw text of `name` that starts at `from` ends: its end tag.
  std::size_t rawTextEnd(std::string_view name, std::size_t from) const {
    for (std::size_t at = in_.find("</", from); at != std::string_view::npos; at = in_.find("</", at + 2)) {
      std::size_t after = at + 2 + name.size();
      if (after > in_.size())
        break;
      if (!platform::equal_ascii_nocase(in_.substr(at + 2, name.size()), name))
        continue;
      if (after == in_.size() || isSpace(in_[after]) || in_[after] == '/' || in_[after] == '>')
        return at;
    }
    return in_.size();
  }

  std::size_t startTag(std::size_t lt) {
    Tag tag = readTag(lt + 1);
    if (!tag.complete)
      return in_.size();
    // A copy: reading the end tag below may add names.
    const NameInfo info = names_[tag.name].info;
    const std::string name = names_[tag.name].name;

    if (name == "link" && relIsStylesheet(attributeOf("rel"))) {
      if (!skipping())
        result_.styles.push_back(
            {true, decodeAttribute(attributeOf("href")), decodeAttribute(attributeOf("media"))});
      return tag.end;
    }
    if (name == "style") {
      std::string media = decodeAttribute(attributeOf("media"));
      std::size_t close = rawTextEnd(name, tag.end);
      if (!skipping())
        result_.styles.push_back(
            {false, std::string(in_.substr(tag.end, close - tag.end)), std::move(media)});
      if (close >= in_.size())
        return in_.size();
      Tag end = readTag(close + 2);
      return end.complete ? end.end : in_.size();
    }

    if (!info.isVoid)
      open(tag.name);
    emit(in_.substr(lt, tag.end - lt));
    if (name == "plaintext") {
      emit(in_.substr(tag.end));
      return in_.size();
    }
    if (info.rawText)
      return copyUpTo(tag.end, rawTextEnd(name, tag.end));
    return tag.end;
  }

  std::size_t endTag(std::size_t lt) {
    Tag tag = readTag(lt + 2);
    if (!tag.complete)
      return in_.size();
    bool wasSkipping = skipping();
    close(tag.name);
    if (!wasSkipping)
      emit(in_.substr(lt, tag.end - lt));
    return tag.end;
  }

  void open(int name) {
    int weight = names_[name].info.weight;
    if (!skipping() && depth_ + weight > max_) {
      cutLevel_ = static_cast<int>(stack_.size());
      result_.cut = true;
    }
    stack_.push_back(name);
    ++openCount_[name];
    depth_ += weight;
  }

  // Closes the innermost open element of this name and all opened inside it.
  void close(int name) {
    if (openCount_[name] == 0)
      return;
    while (!stack_.empty()) {
      int top = stack_.back();
      stack_.pop_back();
      --openCount_[top];
      depth_ -= names_[top].info.weight;
      if (skipping() && static_cast<int>(stack_.size()) <= cutLevel_)
        cutLevel_ = -1;
      if (top == name)
        return;
    }
  }

  struct Name {
    std::string name;
    NameInfo info;
  };

  std::string_view in_;
  int depth_;
  int max_;
  int cutLevel_ = -1;          // stack size below the element being cut, -1 when none
  std::vector<int> stack_;     // open elements, by name id
  std::vector<Name> names_;    // by id
  std::vector<int> openCount_; // open elements of each name id
  std::unordered_map<std::string, int> ids_;
  std::string scratch_;
  std::vector<Attribute> attributes_;
  PreparedMarkup result_;
};

} // namespace

PreparedMarkup prepareMarkup(std::string_view markup, int baseDepth, int maxDepth) {
  return Pass(markup, baseDepth, maxDepth).run();
}

} // namespace htmlayout::detail
