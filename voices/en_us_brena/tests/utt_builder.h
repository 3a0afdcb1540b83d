// Builds utterances the way the pipeline leaves them for the voice's rules:
// "Token", "Word", "Phrase", "Syllable", "SylStructure" and "Segment"
// relations with shared contents, the voice's phone set and its feature
// functions.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "brena_test_util.h"
#include "enus.h"
#include "tavro/core/featpath.h"
#include "tavro/core/utterance.h"

namespace brena_test {

struct Syl {
  int stress;
  std::vector<std::string> phones;
};

class UttBuilder {
public:
  UttBuilder() {
    u_ = utt_create();
    feats_put(u_->feats, "phoneset", tval_from_phoneset(const_cast<phoneset *>(enus_phoneset())));
    enus_register_pos_ffunctions(u_->ffuncs);
    token_ = utt_relation_add(u_, "Token");
    word_ = utt_relation_add(u_, "Word");
    phrase_ = utt_relation_add(u_, "Phrase");
    syllable_ = utt_relation_add(u_, "Syllable");
    sylstructure_ = utt_relation_add(u_, "SylStructure");
    segment_ = utt_relation_add(u_, "Segment");
  }
  UttBuilder(const UttBuilder &) = delete;
  UttBuilder &operator=(const UttBuilder &) = delete;
  ~UttBuilder() { utt_destroy(u_); }

  utterance *utt() const { return u_; }

  // A new phrase; later words go into it.
  item *phrase(const char *name) {
    current_phrase_ = rel_append(phrase_, nullptr);
    itm_put_string(current_phrase_, "name", name);
    return current_phrase_;
  }

  // A new token; later words belong to it.
  item *token(const char *name, const char *punc = "") {
    current_token_ = rel_append(token_, nullptr);
    itm_put_string(current_token_, "name", name);
    itm_put_string(current_token_, "punc", punc);
    return current_token_;
  }

  // A word of the current phrase and token (a token of the word's own name
  // when none was opened since the last word), with its syllables and
  // segments. Returns its "Word" item.
  item *word(const char *name, std::initializer_list<Syl> syls) {
    if (current_token_ == nullptr)
      token(name);
    item *w = rel_append(word_, nullptr);
    itm_put_string(w, "name", name);
    itm_append_daughter(current_phrase_, w);
    itm_append_daughter(current_token_, w);
    item *ws = rel_append(sylstructure_, w);
    for (const Syl &s : syls) {
      item *syl = rel_append(syllable_, nullptr);
      itm_put_string(syl, "name", "syl");
      itm_put_int(syl, "stress", s.stress);
      item *ss = itm_append_daughter(ws, syl);
      for (const std::string &p : s.phones) {
        item *seg = rel_append(segment_, nullptr);
        itm_put_string(seg, "name", p.c_str());
        itm_append_daughter(ss, seg);
      }
    }
    current_token_ = nullptr;
    return w;
  }

  // Keeps the next word in the token of the word before.
  void same_token(item *word) { current_token_ = itm_parent(itm_in_relation(word, "Token")); }

  // A pause segment at the end of "Segment" (outside every syllable).
  item *pause() {
    item *seg = rel_append(segment_, nullptr);
    itm_put_string(seg, "name", "pau");
    return seg;
  }

  // The n-th item (from 0) of a relation.
  item *nth(const char *relation, int n) const {
    item *i = rel_head(utt_relation_get(u_, relation));
    for (; i != nullptr && n > 0; n--)
      i = itm_next(i);
    return i;
  }

  // Segment names in "Segment" order joined by blanks.
  std::string segments() const { return relation_names(u_, "Segment"); }

  // Segment names as "SylStructure" holds them: words by "|", syllables
  // by "-".
  std::string structure() const {
    std::string out;
    for (item *w = rel_head(sylstructure_); w != nullptr; w = itm_next(w)) {
      out += out.empty() ? "" : " | ";
      for (item *s = itm_first_child(w); s != nullptr; s = itm_next(s)) {
        out += s == itm_first_child(w) ? "" : " - ";
        for (item *p = itm_first_child(s); p != nullptr; p = itm_next(p))
          out += (p == itm_first_child(s) ? "" : " ") + std::string(itm_feat_string(p, "name"));
      }
    }
    return out;
  }

private:
  utterance *u_;
  relation *token_, *word_, *phrase_, *syllable_, *sylstructure_, *segment_;
  item *current_phrase_ = nullptr;
  item *current_token_ = nullptr;
};

} // namespace brena_test
