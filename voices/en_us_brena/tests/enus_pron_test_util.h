// Sentences for the pronunciation tests, written as one line of text and
// built with UttBuilder into the relations the core's modules make before
// letter to sound.
#pragma once

#include <sstream>
#include <string>

#include "utt_builder.h"

namespace enus_pron_test {

// One token per word, each token with one word. In the text, words are
// separated by blanks, "|" closes a phrase, a word written "*word" is the
// target, and "word/ROLE" gives the word's token the "role" feature.
class Sentence {
public:
  explicit Sentence(const std::string &text) {
    std::istringstream in(text);
    bool phrase_open = false;
    for (std::string w; in >> w;) {
      if (w == "|") {
        phrase_open = false;
        continue;
      }
      if (!phrase_open)
        b_.phrase("BB");
      phrase_open = true;
      bool target = w[0] == '*';
      if (target)
        w.erase(0, 1);
      std::string role;
      if (std::size_t slash = w.find('/'); slash != std::string::npos) {
        role = w.substr(slash + 1);
        w.erase(slash);
      }
      item *token = b_.token(w.c_str());
      if (!role.empty())
        itm_put_string(token, "role", role.c_str());
      item *word = b_.word(w.c_str(), {});
      if (target)
        target_ = word;
    }
  }

  utterance *utt() { return b_.utt(); }
  // The target word's item in "Word" (null when none is marked).
  item *target() { return target_; }

private:
  brena_test::UttBuilder b_;
  item *target_ = nullptr;
};

} // namespace enus_pron_test
