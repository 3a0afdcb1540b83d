// SSML document trees for interpreter tests, built with the doc_* calls:
// a nested description becomes a tree whose offsets are those the same
// document would have as markup (the markup is kept beside it).
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "docin.h"
#include "tavro/core/text.h"

namespace ssmltree {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// An element (name set) or a text (name empty).
struct Node {
  // Empty for a text node. For an element it is the local name: build prefixes it with the SSML
  // namespace and maps it to a code through element_code.
  std::string name;
  Attrs attrs;
  std::vector<Node> children;
  // Read only when name is empty. Its bytes go unchanged into both the text node and the markup,
  // without escaping, so they move later offsets by exactly their length.
  std::string text;
};

// The text is left empty, so the node counts as an element whatever its name.
inline Node el(std::string name, Attrs attrs = {}, std::vector<Node> children = {}) {
  return {std::move(name), std::move(attrs), std::move(children), {}};
}
inline Node el(std::string name, std::vector<Node> children) {
  return el(std::move(name), {}, std::move(children));
}
inline Node tx(std::string text) { return {{}, {}, {}, std::move(text)}; }

// A linear search of the table. "token" gives the same code as "w", and any name not listed, a
// misspelt one included, gives DOC_INVALID instead of failing.
inline std::int32_t element_code(const std::string &name) {
  static const std::pair<const char *, std::int32_t> kCodes[] = {{"audio", DOC_AUDIO},
                                                                 {"break", DOC_BREAK},
                                                                 {"desc", DOC_DESC},
                                                                 {"emphasis", DOC_EMPHASIS},
                                                                 {"lang", DOC_LANG},
                                                                 {"lexicon", DOC_LEXICON},
                                                                 {"lookup", DOC_LOOKUP},
                                                                 {"mark", DOC_MARK},
                                                                 {"meta", DOC_META},
                                                                 {"metadata", DOC_METADATA},
                                                                 {"p", DOC_P},
                                                                 {"phoneme", DOC_PHONEME},
                                                                 {"prosody", DOC_PROSODY},
                                                                 {"s", DOC_S},
                                                                 {"say-as", DOC_SAYAS},
                                                                 {"speak", DOC_SPEAK},
                                                                 {"sub", DOC_SUB},
                                                                 {"voice", DOC_VOICE},
                                                                 {"w", DOC_W},
                                                                 {"token", DOC_W}};
  for (const auto &[n, code] : kCodes) {
    if (name == n)
      return code;
  }
  return DOC_INVALID;
}

// The attribute name as the reader stores it ("xml:" names expanded).
inline std::string stored_name(const std::string &name) {
  // Only the "xml:" prefix is rewritten: "xml:id" becomes the XML namespace, a caret, then "id".
  // Any other prefixed name is stored as written.
  if (name.rfind("xml:", 0) == 0)
    return std::string(kXmlNamespace) + "^" + name.substr(4);
  return name;
}

// Replaces only the double quote, ampersand and less-than, which is enough for a value inside
// double quotes. Each replacement lengthens the markup and so shifts every later offset: "a&b"
// becomes "a&amp;b", four bytes longer.
inline std::string escaped(const std::string &v) {
  std::string out;
  for (char c : v) {
    if (c == '"')
      out += "&quot;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

// Builds the node at input offset *pos, appending its markup to *markup.
inline DocNode *build(const Node &n, std::string *markup, int line = 1) {
  // The node starts where the markup so far ends. Offsets therefore match only if nodes are
  // appended in document order, which the recursion below keeps.
  auto pos = static_cast<std::int32_t>(markup->size());
  if (n.name.empty()) {
    DocNode *t = doc_text_node_new();
    t->text = otext_from_bytes(pos, n.text.data(), static_cast<std::int64_t>(n.text.size()));
    t->line = line;
    *markup += n.text;
    return t;
  }
  // The stored element name is the namespace, a caret and the local name, the same form
  // stored_name gives "xml:" attributes.
  DocNode *e = doc_element_new((std::string(kSsmlNamespace) + "^" + n.name).c_str(), element_code(n.name));
  std::string tag = "<" + n.name;
  for (const auto &[name, value] : n.attrs) {
    doc_set_attr(e, stored_name(name).c_str(), value.c_str());
    // The markup shows the attribute under its written name, while the tree holds the stored name.
    tag += " " + name + "=\"" + escaped(value) + "\"";
  }
  // A childless element is written self-closing, so it gets no closing tag and its closing_start
  // and closing_end are not set here.
  tag += n.children.empty() ? "/>" : ">";
  e->start = pos;
  e->line = line;
  *markup += tag;
  // end marks the end of the opening tag, not of the whole element.
  e->end = static_cast<std::int32_t>(markup->size());
  for (const Node &c : n.children)
    doc_append_child(e, build(c, markup, line));
  if (!n.children.empty()) {
    e->closing_start = static_cast<std::int32_t>(markup->size());
    *markup += "</" + n.name + ">";
    e->closing_end = static_cast<std::int32_t>(markup->size());
  }
  return e;
}

// A document of the speak element with the version ("1.0", "1.1") and the
// children; *markup receives its text.
inline SsmlDocument *document(const std::string &version, std::vector<Node> children, std::string *markup,
                              Attrs attrs = {}) {
  // The version is always the first attribute of speak, ahead of the caller's.
  Attrs all{{"version", version}};
  all.insert(all.end(), attrs.begin(), attrs.end());
  SsmlDocument *doc = doc_alloc();
  // Clearing the markup first makes the speak element start at offset 0.
  markup->clear();
  doc->root = build(el("speak", all, std::move(children)), markup);
  return doc;
}

// Puts the tree into the document input as the reader would.
inline void install(DocumentInput *d, SsmlDocument *doc, const std::string &version) {
  // The input's previous document is freed before the new one is stored in its place.
  doc_free(d->document);
  d->document = doc;
  // Any version string other than "1.0" or "1.1" is stored as 0.
  d->ssml_version = version == "1.0" ? 10 : version == "1.1" ? 11 : 0;
  d->entity_decoding = 1;
  docin_set_encoding(d, "UTF-8");
}

} // namespace ssmltree

namespace ssmltree {

// A RIFF WAVE file of 16-bit mono samples.
inline std::string wav_bytes(std::uint32_t rate, const std::vector<std::int16_t> &samples) {
  std::string s;
  auto put = [&s](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  s += "RIFF";
  // The RIFF size counts every byte after its own field, the 36 header bytes plus the data. For
  // example, 4000 samples give 8000 data bytes and a size of 8036.
  put(static_cast<std::uint32_t>(36 + 2 * samples.size()), 4);
  s += "WAVEfmt ";
  put(16, 4);
  put(1, 2); // PCM
  put(1, 2); // mono
  put(rate, 4);
  // The byte rate is two bytes per mono sample, 32000 at 16000 Hz. The block align of 2 follows.
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  s += "data";
  put(static_cast<std::uint32_t>(2 * samples.size()), 4);
  for (std::int16_t v : samples)
    put(static_cast<std::uint16_t>(v), 2);
  return s;
}

} // namespace ssmltree
