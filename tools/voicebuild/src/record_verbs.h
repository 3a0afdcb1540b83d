// The recording verbs of tavro-voicebuild (the recording stages of the voice build).
#pragma once

#include <string>

#include "args.h"

namespace voicebuild {

// True for the verbs run_record_verb handles.
bool is_record_verb(const std::string &verb);

// Runs a recording verb's command line; returns the exit status. Throws
// what its stage throws (BuildError, std::runtime_error).
int run_record_verb(const Args &a);

} // namespace voicebuild
