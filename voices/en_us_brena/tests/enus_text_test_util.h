// Token sentences for the tests of the text front end: real utterances with
// a "Token" relation, filled by hand or by the core's token stream with the
// voice's character classes.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "brena_test_util.h"
#include "enus_text.h"
#include "tavro/core/features.h"
#include "tavro/core/tokenstream.h"
#include "tavro/core/utterance.h"

namespace enus_test {

struct TokenSpec {
  TokenSpec(std::string name_, std::string punc_ = "", std::string whitespace_ = " ",
            std::string interpret_as_ = "", std::string format_ = "")
      : name(std::move(name_)), punc(std::move(punc_)), whitespace(std::move(whitespace_)),
        interpret_as(std::move(interpret_as_)), format(std::move(format_)) {}
  std::string name;
  std::string punc;
  std::string whitespace;
  std::string interpret_as; // empty: none
  std::string format;       // empty: none
};

class Sentence {
public:
  Sentence() : utt_(utt_create()), tokens_(utt_relation_add(utt_, "Token")) {}
  Sentence(std::initializer_list<TokenSpec> specs) : Sentence() {
    for (const TokenSpec &s : specs)
      add(s);
  }
  Sentence(const Sentence &) = delete;
  Sentence &operator=(const Sentence &) = delete;
  ~Sentence() { utt_destroy(utt_); }

  // Tokens of text cut like the voice's tokenizer: its eight white-space
  // bytes, post-punctuation ".,:;!?", no pre-punctuation and no symbols.
  static void tokenize(Sentence &s, const std::string &text, const std::string &interpret_as = "",
                       const std::string &format = "") {
    TokenStream *ts = tstream_open_string(text.c_str());
    ts->whitespace_chars = " \t\n\v\f\r\x85\xA0";
    ts->single_char_symbols = "";
    ts->prepunctuation_chars = "";
    ts->postpunctuation_chars = ".,:;!?";
    for (;;) {
      std::string token = tstream_next_token(ts);
      if (token.empty())
        break;
      item *t = s.add({token, ts->postpunctuation, ts->whitespace, interpret_as, format});
      itm_put_string(t, "prepunctuation", ts->prepunctuation);
    }
    tstream_close(ts);
  }

  item *add(const TokenSpec &spec) {
    item *t = rel_append(tokens_, nullptr);
    itm_put_string(t, "name", spec.name.c_str());
    itm_put_string(t, "punc", spec.punc.c_str());
    itm_put_string(t, "whitespace", spec.whitespace.c_str());
    if (!spec.interpret_as.empty())
      itm_put_string(t, "interpret-as", spec.interpret_as.c_str());
    if (!spec.format.empty())
      itm_put_string(t, "interpret-as-format", spec.format.c_str());
    return t;
  }

  item *token(int n) const {
    item *t = rel_head(tokens_);
    for (int i = 0; i < n && t != nullptr; i++)
      t = itm_next(t);
    return t;
  }
  int size() const {
    int n = 0;
    for (item *t = rel_head(tokens_); t != nullptr; t = itm_next(t))
      n++;
    return n;
  }

  // The words of every token in order, joined by blanks.
  std::string words() const {
    std::string out;
    for (item *t = rel_head(tokens_); t != nullptr; t = itm_next(t)) {
      val *list = enus_token_to_words(t);
      if (list != nullptr) {
        if (!out.empty())
          out += ' ';
        out += brena_test::take_list_text(list);
      }
    }
    return out;
  }

  // The sentence-boundary answer of every token, as a string of 0 and 1.
  std::string boundaries() const {
    std::string out;
    for (item *t = rel_head(tokens_); t != nullptr; t = itm_next(t)) {
      val *v = enus_sentence_boundary(t);
      out += static_cast<char>('0' + tval_as_int(v));
      tval_release(v);
    }
    return out;
  }

  std::string feature(int n, const char *name) const {
    return feats_param_string(itm_features(token(n)), name, "(none)");
  }

private:
  utterance *utt_;
  relation *tokens_;
};

// The words of text read as tokens.
inline std::string read_text(const std::string &text) {
  Sentence s;
  Sentence::tokenize(s, text);
  return s.words();
}

// The words of text with every token under one say-as request.
inline std::string read_as(const std::string &text, const std::string &interpret_as,
                           const std::string &format = "") {
  Sentence s;
  Sentence::tokenize(s, text, interpret_as, format);
  return s.words();
}

// The words of a function result, released.
inline std::string text_of(val *list) { return brena_test::take_list_text(list); }

} // namespace enus_test
