// The recording verbs of tavro-voicebuild (the recording stages of the voice build).
#pragma once

#include <string>

namespace voicebuild {

// True for the verbs run_record_verb handles.
bool is_record_verb(const std::string &verb);

// Runs "tavro-voicebuild VERB ARGS..." for a recording verb; returns the
// exit status. Errors are reported on the standard error stream.
int run_record_verb(int argc, char **argv);

} // namespace voicebuild
