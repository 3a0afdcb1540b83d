// Which of a session's voices speaks each part of an SSML document: the
// voice element's criteria, and a voice of the same speaker (or another
// one) when an element's language changes.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "docin.h"
#include "ssmlint.h"
#include "tavro/core/darray.h"
#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/core/voice_lib.h"
#include "tavro/platform/text.h"
#include "tavro/sdk/encoding.h"
#include "tavro/sdk/lang_tag.h"
#include "tavro/sdk/otext.h"
#include "tavro/sdk/voicelib.h"
#include "txproc.h"

namespace {

using Voices = std::vector<VoiceHandle *>;

// Null texts read as empty, so the accessors below never return null.
const char *safe(const char *text) { return text != nullptr ? text : ""; }
// A voice without a descriptor has an empty language, gender and lexicon tag.
const char *language_of(const VoiceHandle *v) {
  return v->descriptor != nullptr ? safe(v->descriptor->language_code) : "";
}
const char *gender_of(const VoiceHandle *v) {
  return v->descriptor != nullptr ? safe(v->descriptor->gender) : "";
}
const char *tag_of(const VoiceHandle *v) {
  return v->descriptor != nullptr ? safe(v->descriptor->lexicon_tag) : "";
}
// Prefers the descriptor's voice name, then the handle's own name.
const char *name_of(const VoiceHandle *v) {
  return v->descriptor != nullptr && v->descriptor->voice_name != nullptr ? v->descriptor->voice_name
                                                                          : safe(v->name);
}

// Case-insensitive; an empty list matches nothing.
bool one_of(const char *value, std::initializer_list<const char *> names) {
  for (const char *n : names) {
    if (text_icmp(value, n) == 0)
      return true;
  }
  return false;
}

// Copies the list's items into strings so the list can be freed at once; a null text is passed as
// "".
std::vector<std::string> words_of(const char *text) {
  std::vector<std::string> out;
  StringList *list = strlist_new(safe(text));
  for (std::int64_t i = 0; i < list->count; ++i)
    out.emplace_back(list->items[i]);
  strlist_free(list);
  return out;
}

// A copy of the session's voice handles in their stored order; the filters narrow such copies
// without touching the session list.
Voices session_voices(const SsmlInterpreter *in) {
  Voices out;
  for (std::uint64_t i = 0; i < darray_count(in->voices); ++i)
    out.push_back(*darray_get<VoiceHandle *>(in->voices, static_cast<int>(i)));
  return out;
}

const VoiceFrame *frame_at(const SsmlInterpreter *in, std::uint64_t i) {
  return darray_get<VoiceFrame>(in->voice_stack, static_cast<int>(i));
}

// The frame of the most recent push.
const VoiceFrame *top_frame(const SsmlInterpreter *in) {
  return frame_at(in, darray_count(in->voice_stack) - 1);
}

// The attribute from the element or its nearest voice ancestor.
const char *voice_attr(const DocNode *element, const char *name) {
  return doc_inherited_kind_attr(element, DOC_VOICE, name);
}

// The criterion every selection falls back on.
const char *default_criterion(const SsmlInterpreter *in, const DocNode *element) {
  // SSML 1.0 documents without a languages attribute select by xml:lang; all others select by
  // languages.
  if (in->input->ssml_version == 10 && voice_attr(element, "languages") == nullptr)
    return kXmlLangName;
  return "languages";
}

// A text in ASCII (characters transliterated).
std::string to_ascii(const char *text) {
  OffsetText *source = otext_from_bytes(0, text, static_cast<std::int64_t>(std::strlen(text)));
  OffsetText *ascii = otext_encode(source, "ASCII");
  std::string out =
      ascii != nullptr ? std::string(ascii->data, static_cast<std::size_t>(ascii->length)) : text;
  otext_free(ascii);
  otext_free(source);
  return out;
}

Voices ssml_filter_by_attribute(const Voices &candidates, const char *name, const char *value, bool strict) {
  Voices out;
  // A name value may list several words. Each word is matched against the voices' lexicon tags,
  // and the result follows the order of the words, so the first word is preferred.
  if (text_icmp(name, "name") == 0) {
    std::vector<std::string> words = words_of(to_ascii(value).c_str());
    // A name with no words leaves the candidates as they were.
    if (words.empty())
      return candidates;
    for (const std::string &w : words) {
      for (VoiceHandle *v : candidates) {
        if (text_icmp(tag_of(v), w.c_str()) == 0)
          out.push_back(v);
      }
    }
    return out;
  }
  if (text_icmp(name, "gender") == 0) {
    for (VoiceHandle *v : candidates) {
      // An empty gender matches every voice; ssml_voice_start clears an invalid gender to this.
      if (*value == 0 || text_icmp(gender_of(v), value) == 0)
        out.push_back(v);
    }
    return out;
  }
  // languages values are matched as lists and xml:lang as a single tag; any other criterion, such
  // as age or variant, keeps no voice.
  bool list = text_icmp(name, "languages") == 0;
  if (!list && std::strcmp(name, kXmlLangName) != 0)
    return out;
  std::vector<int> grades;
  for (VoiceHandle *v : candidates)
    grades.push_back(list ? lang_list_match(language_of(v), value) : lang_tag_match(language_of(v), value));
  // Voices come out best grade first, keeping session order within a grade. Grades other than 1 to
  // 4 are dropped, and strict mode keeps only grade 4.
  for (int grade : {4, 3, 2, 1}) {
    if (strict && grade < 4)
      break;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (grades[i] == grade)
        out.push_back(candidates[i]);
    }
  }
  return out;
}

Voices ssml_filter_voices(Voices candidates, const DocNode *element, const std::vector<std::string> &names,
                          bool strict) {
  // Criteria narrow the list one after another, so earlier ones weigh more.
  for (const std::string &name : names) {
    const char *value = nullptr;
    // xml:lang inherits from any ancestor; the other criteria come only from the element or its
    // nearest voice ancestor, looked up in lower case.
    if (name == kXmlLangName) {
      value = doc_inherited_attr(element, kXmlLangName);
    } else {
      value = voice_attr(element, platform::ascii_lower_copy(name).c_str());
    }
    if (value == nullptr)
      continue;
    Voices result = ssml_filter_by_attribute(candidates, name.c_str(), value, strict);
    // In strict mode, a criterion that keeps no voice ends the search with an empty list.
    // Otherwise it is skipped and the previous candidates stay.
    if (result.empty()) {
      if (strict)
        return result;
      continue;
    }
    candidates = std::move(result);
  }
  return candidates;
}

// The variant number of the element (1 when absent); a bad one is reported
// and becomes "1".
long variant_of(SsmlInterpreter *in, DocNode *element) {
  const char *variant = voice_attr(element, "variant");
  if (variant == nullptr || *variant == 0)
    return 1;
  int value = 0;
  auto n = static_cast<std::int64_t>(std::strlen(variant));
  // Only a positive decimal counts; "0", "-2" or "two" are reported.
  if (text_parse_dec_n(variant, n, &value) && value > 0)
    return value;
  docin_warn_invalid(in->input, element, "variant");
  // Only when the element is a voice element is "1" written to it, so later lookups from it and
  // its descendants find a valid value.
  if (element->kind == DOC_VOICE)
    doc_set_attr(element, "variant", "1");
  return 1;
}

// Removes the element's own text children.
void remove_text_children(DocNode *element) {
  DocNode *c = element->first_child;
  while (c != nullptr) {
    // next is read first, because unlinking frees the node.
    DocNode *next = c->next;
    if (c->kind == DOC_TEXT)
      doc_text_unlink_free(c);
    c = next;
  }
}

void on_language_failure(SsmlInterpreter *in, DocNode *element, const char *lang) {
  const char *f = doc_inherited_attr(element, "onlangfailure");
  // Absent, processorchoice and ignorelang keep the current voice and the text.
  if (f == nullptr || text_icmp(f, "processorchoice") == 0 || text_icmp(f, "ignorelang") == 0)
    return;
  if (text_icmp(f, "changevoice") == 0) {
    // changevoice selects by xml:lang alone. It pushes the result as a language-change frame only
    // if that voice speaks the language at least in part.
    VoiceHandle *v = ssml_select_voice(in, element, 1);
    if (lang_tag_match(language_of(v), lang) > 0)
      ssmlint_push_voice(in, v, element, 1);
  } else if (text_icmp(f, "ignoretext") == 0) {
    // ignoretext drops only direct text children; nested elements keep their text.
    remove_text_children(element);
  }
}

} // namespace

// The frame records which element pushed the voice and whether a language change did. The text
// processor and lexicons follow the new top at once.
void ssmlint_push_voice(SsmlInterpreter *in, VoiceHandle *voice, DocNode *element, std::int32_t change) {
  VoiceFrame frame{voice, element, change};
  darray_push(in->voice_stack, &frame);
  txproc_set_voice(in->tp, voice);
  ssmlint_reload_lexicons(in, voice);
}

// The bottom frame is never popped, so there is always a voice to restore; the processor returns
// to the new top's voice.
void ssmlint_pop_voice(SsmlInterpreter *in) {
  if (darray_count(in->voice_stack) > 1)
    darray_pop(in->voice_stack);
  VoiceHandle *voice = top_frame(in)->voice;
  txproc_set_voice(in->tp, voice);
  ssmlint_reload_lexicons(in, voice);
}

void ssml_voice_start(SsmlInterpreter *in, DocNode *element) {
  const char *gender = doc_attr(element, "gender");
  // An invalid gender is reported and cleared to empty, which the gender filter treats as matching
  // every voice.
  if (gender != nullptr && *gender != 0 && !one_of(gender, {"neutral", "male", "female"})) {
    docin_warn_invalid(in->input, element, "gender");
    doc_set_attr(element, "gender", "");
  }
  const char *failure = doc_attr(element, "onvoicefailure");
  if (failure != nullptr && !one_of(failure, {"processorchoice", "keepexisting", "priorityselect"})) {
    docin_warn_invalid(in->input, element, "onvoicefailure");
    // An invalid onvoicefailure is reported and replaced with processorchoice.
    doc_set_attr(element, "onvoicefailure", "processorchoice");
  }
  bool any = false;
  for (const char *a : {"gender", "age", "variant", "name", "languages", "ordering", "required"})
    any = any || doc_attr(element, a) != nullptr;
  if (!any)
    docin_warn(in->input, element->start, element->line, DIAG_MISSING_ATTRIBUTE,
               "It is an error if no attributes are specified for <voice> element");
  // Each word of required and ordering must name a known criterion, with one warning per bad word.
  for (const char *a : {"required", "ordering"}) {
    for (const std::string &w : words_of(doc_attr(element, a))) {
      if (!one_of(w.c_str(), {"name", "languages", "gender", "age", "variant"}))
        docin_warn_invalid(in->input, element, a);
    }
  }
  // A voice element always pushes a frame with change flag 0, even when the selection keeps the
  // current voice, so the matching pop restores the voice below.
  ssmlint_push_voice(in, ssml_select_voice(in, element, 0), element, 0);
}

VoiceHandle *ssml_select_voice(SsmlInterpreter *in, DocNode *element, int by_language) {
  VoiceHandle *current = ssmlint_voice(in);
  const char *required = voice_attr(element, "required");
  const std::string fallback = default_criterion(in, element);
  Voices all = session_voices(in);
  Voices candidates = all;
  // A language-driven selection filters strictly by xml:lang alone and ignores required.
  if (by_language) {
    candidates = ssml_filter_voices(candidates, element, {kXmlLangName}, true);
  } else if (required == nullptr || *required != 0) {
    std::vector<std::string> criteria = required != nullptr ? words_of(required) : std::vector{fallback};
    candidates = ssml_filter_voices(candidates, element, criteria, true);
  }
  // When the required criteria leave no voice, keepexisting keeps the current one. Any value other
  // than processorchoice and priorityselect is also reported. Otherwise every session voice stays
  // a candidate.
  if (candidates.empty()) {
    docin_warn(in->input, element->start, element->line, DIAG_VOICE,
               "None of the voices match required criteria");
    const char *f = voice_attr(element, "onvoicefailure");
    if (f != nullptr && text_icmp(f, "keepexisting") == 0)
      candidates = {current};
    else if (f != nullptr && !one_of(f, {"processorchoice", "priorityselect"}))
      docin_warn_invalid(in->input, element, "onvoicefailure");
    if (candidates.empty())
      candidates = all;
  }
  // Ties are ordered by ordering, or by the default criterion, with the default criterion, gender
  // and name appended when missing. This filtering is lenient, so a criterion that keeps no voice
  // is skipped.
  if (candidates.size() > 1) {
    const char *ordering = voice_attr(element, "ordering");
    std::vector<std::string> preference = ordering != nullptr ? words_of(ordering) : std::vector{fallback};
    for (const std::string &c : {fallback, std::string("gender"), std::string("name")}) {
      if (std::find(preference.begin(), preference.end(), c) == preference.end())
        preference.push_back(c);
    }
    candidates = ssml_filter_voices(candidates, element, preference, false);
  }
  long variant = variant_of(in, element);
  // The variant picks among the remaining candidates cyclically: with three candidates, variant 5
  // picks index (5 - 1) % 3 = 1.
  VoiceHandle *result =
      candidates[static_cast<std::size_t>((variant - 1) % static_cast<long>(candidates.size()))];
  // Inside a subdocument the current voice stays, with a warning, whenever the selection differs
  // from it.
  if (element->subdocument && result != current) {
    docin_warn(in->input, element->start, element->line, DIAG_VOICE,
               "It is not possible to change voice within SSML subdocument");
    return current;
  }
  return result;
}

void ssml_language_check(SsmlInterpreter *in, DocNode *element) {
  const char *lang = doc_inherited_attr(element, kXmlLangName);
  const char *parent_lang =
      element->parent != nullptr ? doc_inherited_attr(element->parent, kXmlLangName) : nullptr;
  // onlangfailure is checked only when it differs from the parent's value, so an inherited value
  // that was already checked is not reported again. Invalid values become processorchoice.
  if (const char *f = doc_attr(element, "onlangfailure")) {
    const char *inherited =
        element->parent != nullptr ? doc_inherited_attr(element->parent, "onlangfailure") : nullptr;
    if ((inherited == nullptr || text_icmp(f, inherited) != 0) &&
        !one_of(f, {"changevoice", "processorchoice", "ignoretext", "ignorelang"})) {
      docin_warn_invalid(in->input, element, "onlangfailure");
      doc_set_attr(element, "onlangfailure", "processorchoice");
    }
  }
  VoiceHandle *r = ssmlint_voice(in);
  // An exact match (grade 4) by the current voice needs nothing more.
  if (lang_tag_match(language_of(r), lang) == 4)
    return;
  VoiceHandle *p = nullptr;
  // Searches from the top for the nearest frame whose change flag is 0.
  for (std::uint64_t i = darray_count(in->voice_stack); i-- > 0;) {
    if (frame_at(in, i)->language_change == 0) {
      p = frame_at(in, i)->voice;
      break;
    }
  }
  // Going back to that frame's voice is preferred when it speaks the language exactly.
  if (p != nullptr && p != r && lang_tag_match(language_of(p), lang) == 4) {
    ssmlint_push_voice(in, p, element, 0);
    return;
  }
  if (p == nullptr)
    p = r;
  VoiceHandle *best = nullptr;
  int best_grade = 0;
  // Otherwise the session voice with the current voice's lexicon tag and the highest grade for the
  // language is chosen, taking the first on ties; grade 0 never qualifies.
  for (VoiceHandle *v : session_voices(in)) {
    if (text_icmp(tag_of(v), tag_of(r)) != 0)
      continue;
    int grade = lang_tag_match(language_of(v), lang);
    if (grade > best_grade) {
      best = v;
      best_grade = grade;
    }
  }
  // A better voice is pushed with flag 0; when the best is the current voice, no frame is pushed.
  if (best != nullptr && best != r) {
    ssmlint_push_voice(in, best, element, 0);
    return;
  }
  const char *own = doc_attr(element, kXmlLangName);
  std::uint64_t depth = darray_count(in->voice_stack);
  // The warning is given only when this element sets its own differing xml:lang or a voice was
  // just pushed for it, so descendants that merely inherit the language are not reported again.
  bool own_change = own != nullptr && (parent_lang == nullptr || text_icmp(own, parent_lang) != 0);
  bool pushed_here = depth > 1 && top_frame(in)->element == element &&
                     top_frame(in)->voice != frame_at(in, depth - 2)->voice;
  if (own_change || pushed_here)
    docin_warn(in->input, element->start, element->line, DIAG_LANGUAGE,
               "Voice \"%s\" does not speak \"%s\" language", name_of(p), safe(lang));
  // The onlangfailure action runs after the check, whether or not a warning was given.
  on_language_failure(in, element, safe(lang));
}
