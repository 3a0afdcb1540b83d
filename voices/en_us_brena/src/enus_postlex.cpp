// Post-lexical rules and phrase-final end tones.
#include "enus.h"

utterance *enus_postlex(utterance *u) { return u; }

utterance *enus_intonation(utterance *u) { return u; }
