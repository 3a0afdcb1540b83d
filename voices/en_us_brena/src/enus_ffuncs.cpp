// The voice's feature functions: phones, syllables, words and phrases.
#include "enus.h"

void enus_register_ffunctions(features *) {}
