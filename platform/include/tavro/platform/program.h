// What every program of the tree does first and last, so that a write that
// fails (a full disk, the file-size limit, a pipe whose reader has gone) is
// a failure on the standard streams as on a file. It needs nothing but the C
// library, so that the generator the platform library is built from
// compiles it too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tavro/platform/export.h"

namespace platform {

// The first call of every program's main (a library never makes it: a host's
// signals are its own). A write past the file-size limit (RLIMIT_FSIZE) then
// fails with "File too large" and one into a pipe whose reader has gone with
// "Broken pipe", as one on a full disk fails with "No space left on device",
// instead of ending the program with SIGXFSZ or SIGPIPE halfway through: its
// temporary files left behind, or its target replaced before the failure
// shows. Programs started through the platform's process layer get every
// signal's default back, but those the program was started with ignored
// (ignored_at_start). name (a literal) begins the program's messages.
TAVRO_PLATFORM_API void start_program(const char *name) noexcept;

// start_program for a program that writes files a caller names (the
// tools, the generators, the screenshot programs): while it has a temporary
// file, a made folder or a scratch folder, SIGTERM, SIGINT and SIGHUP end it
// as a failure ends it, and then by the same signal (staged.h).
TAVRO_PLATFORM_API void start_writer(const char *name) noexcept;

// The name given to start_program ("" before it).
TAVRO_PLATFORM_API const char *program_name() noexcept;

// Whether the program was started with the signal ignored: its caller's
// choice (a shell's background job ignores SIGINT and SIGQUIT), which holds
// for the program and the children it starts. The two signals start_program
// ignores for the program itself count only when they came ignored. False
// for every signal before start_program.
TAVRO_PLATFORM_API bool ignored_at_start(int signal) noexcept;

// Flushes the standard output and the standard error and tells whether
// every byte written to them so far has reached the system. A stream that
// failed stays failed. why, when given and a stream failed, says which and
// the system's reason: "the standard output cannot be written: No space
// left on device". A program calls it before it puts a file in place, so
// that a failed run leaves its target as it was.
TAVRO_PLATFORM_API bool standard_streams_written(std::string *why = nullptr) noexcept;

// Whether a write to the standard output or error has failed so far,
// without flushing them: for a program that prints as it works and stops
// at the first failure. Called right after the writes, it keeps the
// system's reason for standard_streams_written and finish_program.
TAVRO_PLATFORM_API bool standard_streams_failed() noexcept;

// The program's last call: main returns finish_program(status). Flushes and
// checks both streams and closes the standard output. When they took
// everything, status; else a status of 0 becomes 1, after the line
// "NAME: the standard output cannot be written: REASON" on the standard
// error when that can still take it (a status that already tells a failure
// stays, its message given).
TAVRO_PLATFORM_API int finish_program(int status) noexcept;

// The exit status of a wrong command line.
constexpr int kCommandLineError = 2;

// A wrong command line: "NAME: MESSAGE" (control characters escaped), then
// the usage, on the standard error. Returns kCommandLineError.
TAVRO_PLATFORM_API int command_line_error(const std::string &message, const char *usage);

// The refusal of an empty word where a file or folder is named (a wrong
// command line): such a word would name the working folder, or "/" with a
// name added.
constexpr char kEmptyWord[] = "an empty word (\"\") names no file or folder";

// Reads a command line of words and no options, as the build's writers and
// generators take them: --help (or -h) prints the usage on the standard
// output (status 0); an option, and an empty word (each word names a file
// or folder), is a wrong command line that names it (command_line_error).
// Returns -1 with the words (argv[1] on) in words, else the status the
// program ends with.
TAVRO_PLATFORM_API int read_words(int argc, char **argv, const char *usage, std::vector<std::string> &words);

// read_words for a usage of count words: a word past the count and a
// missing word are a wrong command line too, the first named.
TAVRO_PLATFORM_API int read_fixed_words(int argc, char **argv, std::size_t count, const char *usage,
                                        std::vector<std::string> &words);

// Whether a word of a command line is an option: it starts with '-' and is
// not "-" alone (a file name for the standard streams).
TAVRO_PLATFORM_API bool is_option(const std::string &word) noexcept;

} // namespace platform
