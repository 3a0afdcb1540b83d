// The Expat front end shared by the SSML and PLS readers: one parser per
// document, names expanded to namespace + '^' + local name over a stack of
// in-scope prefix bindings, unknown 8-bit encodings served from the code
// page tables, and the document limits every reading of outside XML needs.
#pragma once

#include <cstdint>

// The system's Expat is built with DTD support; its header declares the
// amplification limits only under this macro.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

struct darray;

// Namespace names of the documents the engine reads.
#define TAVRO_XML_NS "http://www.w3.org/XML/1998/namespace"
constexpr char SSML_NS[] = "http://www.w3.org/2001/10/synthesis";
constexpr char PLS_NS[] = "http://www.w3.org/2005/01/pronunciation-lexicon";
constexpr char XML_NS[] = TAVRO_XML_NS;
// The namespace that names with an undeclared prefix are given, so that a
// document with a forgotten xmlns declaration still reads.
constexpr char kUnboundPrefixNs[] = "unboundprefix";
constexpr char kXmlNameSeparator = '^';

// Limits on entity expansion: once a document has produced this many bytes,
// its output may be at most this many times its input.
constexpr unsigned long long kXmlAmplificationThreshold = 1024 * 1024;
constexpr float kXmlMaxAmplification = 10.0f;

// Namespace bindings in scope, newest last: darray of {prefix (owned, null
// for the default namespace), namespace URI (owned)}.
struct PrefixStack {
  darray *bindings;
};

PrefixStack *prefix_stack_new();
// Frees the stack and its bindings; null is ignored.
void prefix_stack_free(PrefixStack *stack);
// Pushes copies of prefix (null: the default namespace) and URI.
void prefix_stack_push(PrefixStack *stack, const char *prefix, const char *uri);
// Removes the newest binding; nothing when the stack is empty.
void prefix_stack_pop(PrefixStack *stack);
// The URI bound to the prefix of n bytes (n = 0: the default namespace), or
// null. The prefix "xml" is always bound to XML_NS.
const char *prefix_stack_lookup(const PrefixStack *stack, const char *prefix, std::int64_t n);

// A qualified name ("prefix:local", or "local" for the default namespace)
// expanded to URI + '^' + local name through the bindings; a new heap text,
// or null when the prefix (or the default namespace) is not bound.
char *prefix_resolve(const PrefixStack *stack, const char *qualified_name);

// What a reader hears from the front end. Names are expanded: an element
// without prefix takes the default namespace when one is bound, an
// attribute without prefix has no namespace, and a prefix without binding
// gives the namespace kUnboundPrefixNs. Attributes come as name, value
// pairs ended by a null name; namespace declarations are not among them.
struct XmlFrontHandlers {
  void (*start)(void *user, const char *name, const char **attributes);
  void (*end)(void *user, const char *name);
  void (*characters)(void *user, const char *text, int length); // may be null
};

// One document's parser. Handlers a reader installs on the parser itself
// receive the XmlFront as their user data.
struct XmlFront {
  XML_Parser parser;
  PrefixStack *prefixes;
  darray *declared; // int32 per open element: the bindings its start tag pushed
  XmlFrontHandlers handlers;
  void *user;
  darray *names;      // char*: expanded names of the start tag being reported
  darray *attributes; // const char*: the pairs handed to the start handler
};

// A parser for a document in the given encoding (null: the document's own
// declaration or byte-order mark decides), with namespace declarations
// tracked by the front end instead of Expat, no external entities or
// parameter entities, and the amplification limits above.
XmlFront *xml_front_new(const char *encoding, const XmlFrontHandlers *handlers, void *user);
// Frees the parser and the stack; null is ignored.
void xml_front_free(XmlFront *front);
// Parses the whole document as the final piece; 1 when it was well-formed
// and read to its end, 0 on an error or when a handler stopped the parser.
int xml_front_parse(XmlFront *front, const char *bytes, std::int64_t n);
// Expat's message for the parser's error with its first letter in upper
// case (a new heap text).
char *xml_front_error_text(const XmlFront *front);
// The same for any error code.
char *xml_error_text(XML_Error code);
// The input offset and line of the event being reported (or of the error).
std::int32_t xml_front_position(const XmlFront *front);
std::int32_t xml_front_line(const XmlFront *front);
