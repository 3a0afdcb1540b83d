// The document reader's results as the rows of the SSML corpus files
// (tests/ssml/README.md): the SSML version, base URI, declared entities, the
// tree with input offsets, and the warnings.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "docin.h"
#include "tavro/core/error.h"
#include "tavro/core/features.h"
#include "tavro/core/val.h"
#include "xml_front.h"

namespace ssmltest {

// Texts and values in double quotes: backslash, quote and bytes outside
// printable ASCII escaped (\n, \r, \t, \xNN).
inline std::string quoted(const char *bytes, std::size_t n) {
  std::string out = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string quoted(const char *text) { return quoted(text, std::strlen(text)); }

// Expanded names with the SSML and XML namespaces written as "ssml:" and
// "xml:".
inline std::string short_name(const std::string &name) {
  const std::string ssml = std::string(SSML_NS) + "^";
  const std::string xml = std::string(XML_NS) + "^";
  if (name.rfind(ssml, 0) == 0)
    return "ssml:" + name.substr(ssml.size());
  if (name.rfind(xml, 0) == 0)
    return "xml:" + name.substr(xml.size());
  return name;
}

// The input offsets of a text's bytes: a run of bytes that each map to one
// input byte, the next following on, as "a..b"; bytes that share one range
// as "a..b*n".
inline std::string offset_map(const OffsetText *t) {
  std::string out;
  auto add = [&out](const std::string &s) { out += (out.empty() ? "" : " ") + s; };
  std::int64_t i = 0;
  while (i < t->length) {
    OtextRange r = t->offsets[i];
    std::int64_t same = 1;
    while (i + same < t->length && t->offsets[i + same].start == r.start && t->offsets[i + same].end == r.end)
      ++same;
    if (same == 1 && r.end == r.start + 1) {
      std::int64_t k = i + 1;
      while (k < t->length && t->offsets[k].start == t->offsets[k - 1].end &&
             t->offsets[k].end == t->offsets[k].start + 1 &&
             (k + 1 >= t->length || t->offsets[k + 1].start != t->offsets[k].start))
        ++k;
      add(std::to_string(r.start) + ".." + std::to_string(t->offsets[k - 1].end));
      i = k;
      continue;
    }
    add(std::to_string(r.start) + ".." + std::to_string(r.end) + "*" + std::to_string(same));
    i += same;
  }
  return out;
}

// Long texts show their start, their end and their length.
inline std::string shortened(const char *bytes, std::size_t n) {
  if (n <= 96)
    return quoted(bytes != nullptr ? bytes : "", n);
  return quoted(bytes, 48) + "..." + quoted(bytes + n - 24, 24) + " (" + std::to_string(n) + " bytes)";
}

inline std::string text_row(const OffsetText *t) {
  std::string text = shortened(t->data, static_cast<std::size_t>(t->length));
  std::string map = offset_map(t);
  return "text " + text + (map.empty() ? "" : " at " + map);
}

// Nodes below this depth are counted, not listed.
constexpr int kTreeDumpDepth = 8;

inline void count_below(const DocNode *n, int &elements, int &texts) {
  std::vector<const DocNode *> todo{n};
  while (!todo.empty()) {
    const DocNode *x = todo.back();
    todo.pop_back();
    for (const DocNode *c = x->first_child; c != nullptr; c = c->next) {
      (c->kind == DOC_TEXT ? texts : elements)++;
      if (c->kind != DOC_TEXT)
        todo.push_back(c);
    }
  }
}

// One line per node, indented two blanks per level: elements as
// "NAME START..END line L [close CS..CE]" with one "@NAME VALUE" line per
// attribute, text nodes as text rows.
inline void tree_rows(const DocNode *root, std::vector<std::string> &rows) {
  struct Item {
    const DocNode *node;
    int depth;
  };
  std::vector<Item> todo{{root, 1}};
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    const DocNode *n = it.node;
    std::string indent(static_cast<std::size_t>(2 * it.depth), ' ');
    if (n->kind == DOC_TEXT) {
      rows.push_back(indent + text_row(n->text) + " line " + std::to_string(n->line));
      continue;
    }
    std::string row = indent + short_name(n->name) + " " + std::to_string(n->start) + ".." +
                      std::to_string(n->end) + " line " + std::to_string(n->line);
    if (n->closing_start != 0 || n->closing_end != 0)
      row += " close " + std::to_string(n->closing_start) + ".." + std::to_string(n->closing_end);
    rows.push_back(row);
    for (std::int64_t i = 0; n->attr_names != nullptr && i < n->attr_names->count; ++i) {
      const char *name = n->attr_names->items[i];
      rows.push_back(indent + "  @" + short_name(name) + " " + quoted(doc_attr(n, name)));
    }
    if (it.depth >= kTreeDumpDepth && n->first_child != nullptr) {
      int elements = 0;
      int texts = 0;
      count_below(n, elements, texts);
      rows.push_back(indent + "  ... " + std::to_string(elements) + " elements, " + std::to_string(texts) +
                     " text nodes");
      continue;
    }
    std::vector<Item> children;
    for (const DocNode *c = n->first_child; c != nullptr; c = c->next)
      children.push_back({c, it.depth + 1});
    todo.insert(todo.end(), children.rbegin(), children.rend());
  }
}

inline std::string warning_row(const Diagnostic *w) {
  return "warning " + std::to_string(w->code) + " " + std::to_string(w->position) + " line " +
         std::to_string(w->line) + " " + quoted(w->text);
}

// The reader's rows for a reading: its result, then version, base URI,
// entities, tree and warnings.
inline std::vector<std::string> reader_rows(const DocumentInput *d, int result) {
  std::vector<std::string> rows;
  if (result != 0) {
    rows.push_back("error " + std::to_string(err_get_code()) + " " + quoted(err_get_message()));
  } else if (d->document != nullptr) {
    const SsmlDocument *doc = d->document;
    rows.push_back("version " + std::to_string(d->ssml_version));
    if (doc->base_uri != nullptr)
      rows.push_back("base " + quoted(doc->base_uri));
    for (std::int64_t i = 0; doc->entity_names != nullptr && i < doc->entity_names->count; ++i) {
      const char *name = doc->entity_names->items[i];
      const char *value = tval_to_string(feats_get(doc->entities, name));
      rows.push_back("entity " + std::string(name) + " " + shortened(value, std::strlen(value)));
    }
    if (doc->root != nullptr) {
      rows.push_back("tree");
      tree_rows(doc->root, rows);
    }
  }
  for (const Diagnostic *w = d->warnings; w != nullptr; w = w->next)
    rows.push_back(warning_row(w));
  return rows;
}

} // namespace ssmltest
