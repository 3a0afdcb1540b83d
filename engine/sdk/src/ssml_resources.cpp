// What SSML elements bring in from outside the document: lexicon
// declarations, audio clips, and the alias text of sub. Everything
// is fetched through the document's fetch request, so the fetch layer's
// schemes, size cap and time-outs hold for every URI.
#include <cstring>

#include "docin.h"
#include "ssml_values.h"
#include "ssmlint.h"
#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/wave.h"
#include "tavro/platform/numbers.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/fetch.h"

namespace {

// The element's fetch settings: "fetchtimeout" when present and not
// negative (else 120 seconds), "maxage" and "maxstale" (-1 when absent).
struct FetchSettings {
  float timeout;
  std::int32_t maxage;
  std::int32_t maxstale;
};

// Parses the whole value as a 64-bit integer and keeps it only within 0..INT32_MAX. Anything else
// reads as absent (-1): an unparsable value, a negative one, or one such as "5000000000" that is
// too large.
std::int32_t decimal_or_none(const DocNode *element, const char *name) {
  const char *value = doc_attr(element, name);
  std::int64_t n = 0;
  if (value == nullptr || !platform::parse_int64(value, n) || n < 0 || n > INT32_MAX)
    return -1;
  return static_cast<std::int32_t>(n);
}

FetchSettings fetch_settings_of(DocumentInput *d, const DocNode *element) {
  FetchSettings s{static_cast<float>(kFetchDefaultTimeout), decimal_or_none(element, "maxage"),
                  decimal_or_none(element, "maxstale")};
  // The attribute is read as an SSML time value only when present. A negative result from
  // ssml_time_value leaves the default timeout in place.
  if (doc_attr(element, "fetchtimeout") != nullptr) {
    double t = ssml_time_value(d, element, "fetchtimeout");
    if (t >= 0)
      s.timeout = static_cast<float>(t);
  }
  return s;
}

} // namespace

// Missing and invalid attribute warnings are anchored at the element's start tag offset and line,
// not at the parser's position.
void docin_warn_missing(DocumentInput *d, const DocNode *element, const char *attribute) {
  docin_warn(d, element->start, element->line, DIAG_MISSING_ATTRIBUTE,
             "Missing attribute \"%s\" in element \"%s\"", attribute, element->name);
}

void docin_warn_invalid(DocumentInput *d, const DocNode *element, const char *attribute) {
  docin_warn(d, element->start, element->line, DIAG_INVALID_VALUE, "Invalid value of attribute \"%s\"",
             attribute);
}

// -- Lexicons --------------------------------------------------------------------------

LexiconDecl *docin_declare_lexicon(DocumentInput *d, const DocNode *element) {
  // Returns null after a warning in three cases: a missing uri, a missing xml:id outside SSML 1.0,
  // or a type other than application/pls+xml (compared case-insensitively).
  const char *uri = doc_attr(element, "uri");
  if (uri == nullptr) {
    docin_warn_missing(d, element, "uri");
    return nullptr;
  }
  const char *id = doc_attr(element, kXmlIdName);
  // Version 10 stands for "1.0". An unknown or missing version (0) is held to the stricter rule,
  // like 1.1.
  if (d->ssml_version != 10 && id == nullptr) {
    docin_warn_missing(d, element, "xml:id");
    return nullptr;
  }
  const char *type = doc_attr(element, "type");
  if (type != nullptr && text_icmp(type, "application/pls+xml") != 0) {
    docin_warn(d, element->start, element->line, DIAG_UNSUPPORTED, "Unsupported lexicon type: \"%s\"", type);
    return nullptr;
  }
  FetchSettings s = fetch_settings_of(d, element);
  // The language comes from doc_inherited_attr, so a lexicon without its own xml:lang can still
  // carry one through it.
  const char *language = doc_inherited_attr(element, kXmlLangName);
  LexiconDecl decl{text_dup(uri),
                   id != nullptr ? text_dup(id) : nullptr,
                   language != nullptr ? text_dup(language) : nullptr,
                   element->start,
                   element->end,
                   element->line,
                   s.timeout,
                   s.maxage,
                   s.maxstale,
                   0,
                   nullptr};
  darray_push(d->lexicons, &decl);
  // The pointer returned is to the entry just pushed, the last in d->lexicons.
  return darray_get<LexiconDecl>(d->lexicons, static_cast<int>(darray_count(d->lexicons) - 1));
}

// -- Audio -----------------------------------------------------------------------------

int docin_fetch_audio(DocumentInput *d, const DocNode *element) {
  const char *src = doc_attr(element, "src");
  if (src == nullptr) {
    docin_warn_missing(d, element, "src");
    return 0;
  }
  // A source already in the audio cache counts as fetched, so repeated audio elements with the
  // same src fetch it once.
  if (audio_cache_get(d, src) != nullptr)
    return 1;
  FetchSettings s = fetch_settings_of(d, element);
  // The mark is taken before the fetch and handed to the failure report.
  const Diagnostic *mark = docin_fetch_mark(d);
  int r = fetch_uri(d->fetch, src, s.timeout, s.maxage, s.maxstale);
  const FetchedData *data = fetch_data(d->fetch);
  // Results: 1 when the clip is cached or decoded here. 0 after a warning for a missing src, an
  // unusable file or a failed fetch. -1 only for an aborted fetch, whose failure is recorded on
  // the fetch request.
  if (r == FETCH_DONE && data != nullptr) {
    wave *clip = wave_create();
    // Rates the renderer cannot convert from are refused like a bad file.
    if (wave_from_riff(clip, static_cast<const char *>(data->data), data->length) == 0 &&
        clip->sample_rate >= kAudioMinRate && clip->sample_rate <= kAudioMaxRate) {
      audio_cache_put(d, src, clip);
      return 1;
    }
    wave_free(clip);
    docin_warn(d, element->start, element->line, DIAG_AUDIO_FORMAT, "Unsupported format of audio file \"%s\"",
               src);
    return 0;
  }
  if (r == FETCH_ABORTED) {
    fetch_record_failure(d->fetch, r, nullptr);
    return -1;
  }
  docin_report_fetch_failure(d, mark, "audio", src, element->start, element->line);
  return 0;
}

int docin_audio_element(DocumentInput *d, DocNode *element) {
  int r = docin_fetch_audio(d, element);
  // The element's content, SSML's fallback for an unplayable clip, is removed only when the clip
  // is available. On 0 or -1 it stays.
  if (r == 1)
    doc_remove_children(element);
  return r;
}

// -- Aliases ---------------------------------------------------------------------------

void docin_sub_alias(DocumentInput *d, DocNode *element) {
  const char *alias = doc_attr(element, "alias");
  if (alias == nullptr) {
    docin_warn_missing(d, element, "alias");
    return;
  }
  // The alias stands for the element's content: every byte maps to it.
  std::int32_t end = element->closing_start > element->end ? element->closing_start : element->end;
  DocNode *text = doc_text_node_new();
  text->text = otext_with_range(alias, static_cast<std::int64_t>(std::strlen(alias)), {element->end, end});
  text->stage = TEXT_REFERENCES;
  text->line = element->line;
  // The children go first, so the element is left holding only the alias text node.
  doc_remove_children(element);
  doc_append_child(element, text);
}
