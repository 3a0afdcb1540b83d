// The Expat front end of the document readers: namespace expansion over a
// prefix stack, unknown 8-bit encodings and the parser's limits.
#include "xml_front.h"

#include <cstring>

#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/encoding.h"

namespace {

// One namespace declaration kept by PrefixStack. A null prefix stands for the default namespace
// (xmlns="..."). Both texts belong to the stack's darray, which releases them through its
// text-pair element free function.
struct Binding {
  char *prefix;
  char *uri;
};

constexpr char kXmlnsAttribute[] = "xmlns";
constexpr char kXmlnsPrefix[] = "xmlns:";
// The largest piece given to one XML_Parse call is 2^30 bytes, which still fits the int length
// that Expat takes.
constexpr std::int64_t kParsePiece = std::int64_t{1} << 30;

// The separator as a one-character C string, so that text_concat3 can put it between the URI and
// the local name.
const char kSeparatorText[] = {kXmlNameSeparator, 0};

// Expands a raw Expat name against the bindings in scope into a new heap text. For example, with
// prefix s bound to SSML_NS, "s:voice" becomes SSML_NS + "^voice". A prefix bound to nothing, or
// bound to "", gets kUnboundPrefixNs. A leading colon, as in ":x", counts as no prefix, so the
// whole name becomes the local part.
char *expand_name(const PrefixStack *stack, const char *name, bool attribute) {
  const char *colon = std::strchr(name, ':');
  if (colon != nullptr && colon != name) {
    const char *uri = prefix_stack_lookup(stack, name, colon - name);
    if (uri == nullptr || uri[0] == 0)
      uri = kUnboundPrefixNs;
    return text_concat3(uri, kSeparatorText, colon + 1);
  }
  // An attribute without prefix is in no namespace, whatever the default.
  const char *uri = attribute ? nullptr : prefix_stack_lookup(stack, nullptr, 0);
  // A default namespace bound to "" undeclares it, so the name stays as written rather than
  // gaining a bare "^" in front.
  if (uri == nullptr || uri[0] == 0)
    return text_dup(name);
  return text_concat3(uri, kSeparatorText, name);
}

// Serves 8-bit encodings Expat does not know from the code page tables;
// Expat itself refuses a table whose ASCII part is not ASCII.
int XMLCALL unknown_encoding(void *, const XML_Char *name, XML_Encoding *info) {
  // When the table lookup fails, Expat refuses the document's encoding. Each of the 256 entries is
  // a 16-bit code point and so is never negative. Every byte therefore maps to exactly one
  // character, and no convert or release callback is needed.
  const std::uint16_t *table = codepage_table(name);
  if (table == nullptr)
    return XML_STATUS_ERROR;
  for (int i = 0; i < 256; ++i)
    info->map[i] = table[i];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Keeps a heap name in f->names until the start handler has returned, and hands back the same
// pointer so the call can be used inline.
const char *own_name(XmlFront *f, char *name) {
  darray_push(f->names, &name);
  return name;
}

// The first pass pushes the tag's xmlns and xmlns:p declarations and records their count in
// f->declared, so on_end pops exactly those. Names are expanded only afterwards. Example: <a
// xmlns="u" x:b="1" xmlns:x="v"> pushes two bindings and reports element "u^a" with the attribute
// pair "v^b", "1".
void XMLCALL on_start(void *user, const XML_Char *name, const XML_Char **attributes) {
  auto *f = static_cast<XmlFront *>(user);
  // Declarations on the tag are in scope for the tag's own names.
  std::int32_t pushed = 0;
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    const char *a = attributes[i];
    if (std::strcmp(a, kXmlnsAttribute) == 0)
      prefix_stack_push(f->prefixes, nullptr, attributes[i + 1]);
    else if (text_has_prefix(a, kXmlnsPrefix))
      prefix_stack_push(f->prefixes, a + sizeof kXmlnsPrefix - 1, attributes[i + 1]);
    else
      continue;
    ++pushed;
  }
  darray_push(f->declared, &pushed);

  const char *element = own_name(f, expand_name(f->prefixes, name, false));
  // The second pass builds the name/value list. Each value is Expat's own pointer, and each name
  // is a copy kept in f->names.
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    const char *a = attributes[i];
    if (std::strcmp(a, kXmlnsAttribute) == 0 || text_has_prefix(a, kXmlnsPrefix))
      continue;
    const char *expanded = own_name(f, expand_name(f->prefixes, a, true));
    darray_push(f->attributes, &expanded);
    darray_push(f->attributes, &attributes[i + 1]);
  }
  // The null name ends the list, as the XmlFrontHandlers contract requires.
  const char *end = nullptr;
  darray_push(f->attributes, &end);
  f->handlers.start(f->user, element, static_cast<const char **>(f->attributes->data));
  // Both arrays are emptied after every start tag, so the names and the list given to the handler
  // are valid only during that call.
  darray_clear(f->attributes);
  darray_clear(f->names);
}

void XMLCALL on_end(void *user, const XML_Char *name) {
  auto *f = static_cast<XmlFront *>(user);
  // The end tag's name is expanded before any binding is popped, so the closing tag resolves with
  // the declarations its own start tag made.
  char *element = expand_name(f->prefixes, name, false);
  f->handlers.end(f->user, element);
  heap_free(element);
  // Pops only the count the matching start tag recorded. The empty check keeps darray_get from
  // reading index -1.
  if (darray_count(f->declared) == 0)
    return;
  std::int32_t pushed =
      *darray_get<std::int32_t>(f->declared, static_cast<int>(darray_count(f->declared) - 1));
  darray_pop(f->declared);
  for (std::int32_t i = 0; i < pushed; ++i)
    prefix_stack_pop(f->prefixes);
}

// This is installed only when the reader gave a characters handler, so the handler pointer is
// never null here.
void XMLCALL on_characters(void *user, const XML_Char *text, int length) {
  auto *f = static_cast<XmlFront *>(user);
  f->handlers.characters(f->user, text, length);
}

// Saturates Expat's wider index and line types into int32. For example, 3000000000 becomes
// 2147483647, and Expat's -1 for "no current event" passes through unchanged.
std::int32_t clamp_int32(long long v) {
  if (v < -2147483647LL - 1)
    return -2147483647 - 1;
  if (v > 2147483647LL)
    return 2147483647;
  return static_cast<std::int32_t>(v);
}

} // namespace

PrefixStack *prefix_stack_new() {
  auto *s = static_cast<PrefixStack *>(heap_alloc(sizeof(PrefixStack)));
  s->bindings = darray_create(sizeof(Binding), nullptr, darray_free_text_pair_elem);
  return s;
}

void prefix_stack_free(PrefixStack *stack) {
  if (stack == nullptr)
    return;
  darray_free(stack->bindings);
  heap_free(stack);
}

void prefix_stack_push(PrefixStack *stack, const char *prefix, const char *uri) {
  Binding b{prefix != nullptr ? text_dup(prefix) : nullptr, text_dup(uri != nullptr ? uri : "")};
  darray_push(stack->bindings, &b);
}

void prefix_stack_pop(PrefixStack *stack) {
  if (darray_count(stack->bindings) > 0)
    darray_pop(stack->bindings);
}

// Scans newest first, so an inner declaration hides an outer one with the same prefix. The prefix
// need not end in a null byte. The b->prefix[n] == 0 test makes "ab" with n = 2 match a binding
// "ab" but not "abc". The "xml" test runs before the scan and never reads prefix when n is 0.
const char *prefix_stack_lookup(const PrefixStack *stack, const char *prefix, std::int64_t n) {
  if (n == 3 && std::strncmp(prefix, "xml", 3) == 0)
    return XML_NS;
  for (int i = static_cast<int>(darray_count(stack->bindings)) - 1; i >= 0; --i) {
    const Binding *b = darray_get<Binding>(stack->bindings, i);
    if (n == 0 ? b->prefix == nullptr
               : b->prefix != nullptr && std::strncmp(b->prefix, prefix, n) == 0 && b->prefix[n] == 0)
      return b->uri;
  }
  return nullptr;
}

// Unlike expand_name, an unbound prefix or default namespace gives null rather than
// kUnboundPrefixNs. An unprefixed name accepts a default bound to "", which yields "^local".
char *prefix_resolve(const PrefixStack *stack, const char *qualified_name) {
  const char *colon = std::strchr(qualified_name, ':');
  if (colon != nullptr && colon != qualified_name) {
    const char *uri = prefix_stack_lookup(stack, qualified_name, colon - qualified_name);
    return uri != nullptr ? text_concat3(uri, kSeparatorText, colon + 1) : nullptr;
  }
  const char *uri = prefix_stack_lookup(stack, nullptr, 0);
  const char *local = colon != nullptr ? colon + 1 : qualified_name;
  return uri != nullptr ? text_concat3(uri, kSeparatorText, local) : nullptr;
}

// XML_ParserCreate, without namespace processing, leaves names as written so that on_start and
// on_end can expand them over the prefix stack. A parser that cannot be created ends in
// heap_fatal.
XmlFront *xml_front_new(const char *encoding, const XmlFrontHandlers *handlers, void *user) {
  XML_Parser parser = XML_ParserCreate(encoding);
  if (parser == nullptr)
    heap_fatal();
  auto *f = static_cast<XmlFront *>(heap_alloc(sizeof(XmlFront)));
  f->parser = parser;
  f->prefixes = prefix_stack_new();
  f->declared = darray_create(sizeof(std::int32_t), nullptr, nullptr);
  // The handlers are copied by value, so the caller's struct need not outlive the front end.
  f->handlers = *handlers;
  f->user = user;
  f->names = darray_create(sizeof(char *), nullptr, darray_free_ptr_elem);
  f->attributes = darray_create(sizeof(const char *), nullptr, nullptr);

  XML_SetUserData(parser, f);
  XML_SetElementHandler(parser, on_start, on_end);
  if (handlers->characters != nullptr)
    XML_SetCharacterDataHandler(parser, on_characters);
  XML_SetUnknownEncodingHandler(parser, unknown_encoding, nullptr);
  // Nothing outside the document is read: no external entity handler is
  // installed, and parameter entities (the external subset) stay off.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kXmlAmplificationThreshold);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kXmlMaxAmplification);
  return f;
}

void xml_front_free(XmlFront *front) {
  if (front == nullptr)
    return;
  XML_ParserFree(front->parser);
  prefix_stack_free(front->prefixes);
  darray_free(front->declared);
  darray_free(front->names);
  darray_free(front->attributes);
  heap_free(front);
}

// Example: n = 2^30 + 5 sends 2^30 bytes as a non-final piece and then the last 5 bytes as the
// final one. n = 2^30 exactly goes in a single final call. The first piece that fails returns 0 at
// once.
int xml_front_parse(XmlFront *front, const char *bytes, std::int64_t n) {
  // Expat counts in int: a longer document goes in pieces.
  while (n > kParsePiece) {
    if (XML_Parse(front->parser, bytes, static_cast<int>(kParsePiece), XML_FALSE) != XML_STATUS_OK)
      return 0;
    bytes += kParsePiece;
    n -= kParsePiece;
  }
  return XML_Parse(front->parser, bytes, static_cast<int>(n), XML_TRUE) == XML_STATUS_OK ? 1 : 0;
}

char *xml_front_error_text(const XmlFront *front) { return xml_error_text(XML_GetErrorCode(front->parser)); }

// The caller owns the returned text. A null message from Expat falls back to "unknown error".
char *xml_error_text(XML_Error code) {
  const XML_LChar *message = XML_ErrorString(code);
  char *text = text_dup(message != nullptr ? message : "unknown error");
  text[0] = platform::ascii_upper(text[0]);
  return text;
}

std::int32_t xml_front_position(const XmlFront *front) {
  return clamp_int32(XML_GetCurrentByteIndex(front->parser));
}

std::int32_t xml_front_line(const XmlFront *front) {
  return clamp_int32(static_cast<long long>(XML_GetCurrentLineNumber(front->parser)));
}
