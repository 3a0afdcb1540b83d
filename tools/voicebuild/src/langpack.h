// Stage 5 of the voice build: the language lexicon file that voice loading
// needs, a voice-data container whose "prm_lexicon" section holds rewrite
// rules in the user-lexicon line format.
#pragma once

#include <string>

namespace voicebuild {

// Reads the rules text with the engine's own lexicon reader (UTF-8 default)
// and returns the number of rules; throws BuildError with the reader's error
// text when any line is refused, since the engine would then refuse the
// whole file.
int check_language_rules(const std::string &text, const std::string &origin);

// The container file holding text as "prm_lexicon", made with the private
// key; the same key and text always give the same bytes.
std::string pack_language_lexicon(const std::string &private_key_path, const std::string &text);

// Loads a container file the way voice loading does and returns its rule
// count; throws BuildError with the engine's error text when it cannot,
// naming the file as name (default: its path).
int load_language_lexicon(const std::string &path, const std::string &name = {});

} // namespace voicebuild
