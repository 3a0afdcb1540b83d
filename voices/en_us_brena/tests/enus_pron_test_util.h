// Sentences for the pronunciation tests: an utterance with the relations the
// core's modules build before letter to sound ("Token", "Word", "Phrase").
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "enus.h"
#include "tavro/core/utterance.h"

namespace enus_pron_test {

// An utterance of one token per word, each token with one word daughter. In
// the text, words are separated by blanks, "|" closes a phrase, and a word
// written "*word" is the target. A word written "word/ROLE" gives its token
// the "role" feature. The utterance has the voice's feature functions.
class Sentence {
public:
  explicit Sentence(const std::string &text) : u_(utt_create()) {
    enus_register_pos_ffunctions(u_->ffuncs);
    relation *tokens = utt_relation_add(u_, "Token");
    relation *words = utt_relation_add(u_, "Word");
    relation *phrases = utt_relation_add(u_, "Phrase");
    item *phrase = nullptr;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
      if (w == "|") {
        phrase = nullptr;
        continue;
      }
      if (phrase == nullptr)
        itm_put_string(phrase = rel_append(phrases, nullptr), "name", "BB");
      bool target = w[0] == '*';
      if (target)
        w.erase(0, 1);
      std::string role;
      if (std::size_t slash = w.find('/'); slash != std::string::npos) {
        role = w.substr(slash + 1);
        w.erase(slash);
      }
      item *token = rel_append(tokens, nullptr);
      itm_put_string(token, "name", w.c_str());
      if (!role.empty())
        itm_put_string(token, "role", role.c_str());
      item *word = itm_append_daughter(token, nullptr);
      itm_put_string(word, "name", w.c_str());
      item *in_words = rel_append(words, word);
      itm_append_daughter(phrase, in_words);
      if (target)
        target_ = in_words;
    }
  }
  Sentence(const Sentence &) = delete;
  Sentence &operator=(const Sentence &) = delete;
  ~Sentence() { utt_destroy(u_); }

  utterance *utt() { return u_; }
  // The target word's item in "Word" (null when none is marked).
  item *target() { return target_; }

private:
  utterance *u_;
  item *target_ = nullptr;
};

} // namespace enus_pron_test
