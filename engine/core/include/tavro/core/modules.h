// The core's default synthesis modules. Each takes the utterance, adds
// relations and item features and returns the same utterance; none fails.
// Features they require (for example "input_text", "silence", "dur_cart")
// end the process when absent or of the wrong type, as the typed accessors
// do.
#pragma once

#include "tavro/core/utterance.h"
#include "tavro/core/val.h"

// Shortest duration the duration module gives a segment, in seconds, so that
// segment end times always rise.
constexpr float kMinSegmentDuration = 0.01f;

// "Token" from the utterance feature "input_text" through a token stream
// whose classes come from "text_whitespace", "text_singlecharsymbols",
// "text_prepunctuation" and "text_postpunctuation" (each defaulting to the
// stream's own). Each token gets "name", "whitespace", "prepunctuation",
// "punc", "file_pos" and "line_number".
utterance *mod_tokenizer(utterance *u);

// "Word" from "Token": each word is a daughter of its token. A token with
// "phones" or "xsampa" gives one word named like it; otherwise its words are
// the list of the item function "tokentowords_func" (or its name). A name
// ending in "?^" or "?_" (longer than 2 characters) loses the marker and
// gets "endtone" "H" or "L" and "punc" "?".
utterance *mod_text_analysis(utterance *u);

// "Word" for phone input: each token stores its name split into phones as
// "phones" and gets one word with the empty name.
utterance *mod_phone_text_analysis(utterance *u);

// "Phrase": words grouped into phrases "BB" (major) and "B" (minor) from the
// punctuation of the token ending each word, blank lines, and silence or
// audio tokens.
utterance *mod_phrasing(utterance *u);

// "SylStructure", "Syllable" and "Segment" from each word's phones: from its
// token ("xsampa", "phones"), the word's own "phones", "user_lexicon",
// "vox_lexicon" or "wordtosegments_func", in that order. "-" separates
// syllables; a final stress digit becomes the syllable's "stress".
utterance *mod_lettertosound(utterance *u);

// Inserts the pause phone (the utterance feature "silence") before the first
// segment and after the last segment of each phrase.
utterance *mod_pause_insertion(utterance *u);

// Gives the last syllable of each phrase its "endtone": the token's "H" or
// "L", else "phrasesylendtone_func" of the phrase, else "L".
utterance *mod_intonation(utterance *u);

// Segment "end" times from "dur_cart", "dur_stats" and "pause_base_len"
// (default 0.35). No table has it as a default: a voice installs it as
// "duration_func".
utterance *mod_duration(utterance *u);

// The phones of a word taken from its token or its own "phones" feature, as
// a new list with syllable boundaries, or null when they give none.
val *word_phones_from_token(const item *word);
