// Error words in the thread's last-error value, each thread's ring of three
// message buffers, and chained document warnings (Diagnostic).
#pragma once

#include <cstdint>

// SDK error codes.
enum : int {
  ERR_SUCCESS = 0,
  ERR_LOAD_VOICE = 4,
  ERR_FORMAT = 5,
  ERR_RANGE = 6,
  ERR_ABORTED = 7,
  ERR_INVALID_ARG = 8,
  ERR_OS = 9,
  ERR_INTERNAL = 10,
};

constexpr std::uint32_t kErrSuccessWord = 0x25C00000u;
constexpr std::uint32_t kErrFailureWord = 0xE5C00000u;
constexpr int kErrMessageSize = 256;

#define TAVRO_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Stores the word of code without a message (code 0 stores the success word).
void err_set_code(int code);

// Takes the next ring slot, stores the word naming it, then formats the text
// into the slot (cut to 252 characters and "..." when 256 or longer).
void err_set_message(int code, const char *format, ...) TAVRO_PRINTF(2, 3);

// Code 9 with the C library's text for errno: "name() failed: text".
void err_set_errno(const char *function_name);

// Code 9 with the system text for the thread's current system error.
void err_set_os_error(const char *function_name);

// Records the current message again under code.
void err_recode(int code);

// Records "context: previous message" under code.
void err_wrap_message(int code, const char *format, ...) TAVRO_PRINTF(2, 3);

// The low 16 bits of the last-error value when it is an SDK word, else 0.
int err_get_code();

// The calling thread's last SDK error message; it stays until the thread's
// slot is taken again, three or more messages later (slots are counted over
// all threads).
const char *err_get_message();

const char *err_code_text(unsigned code);
bool err_is_sdk_word(int value);
std::uint32_t err_make_word(unsigned code, unsigned slot_plus_one);
int err_next_slot();
char *err_slot_text(int slot);
void err_set_code_slot(int code, int slot);

// Codes of document warnings (Diagnostic::code), from the readers of SSML,
// PLS and fetched resources.
enum : int {
  DIAG_ALPHABET = 1,          // a phoneme alphabet that is not supported
  DIAG_LANGUAGE = 2,          // a voice that does not speak the language
  DIAG_UNSUPPORTED = 3,       // a root element or lexicon type that is not supported
  DIAG_VERSION = 4,           // a version that is not supported
  DIAG_MISSING_ATTRIBUTE = 5, // an attribute that is missing
  DIAG_INVALID_VALUE = 6,     // an attribute value that is not valid
  DIAG_STRUCTURE = 7,         // namespace, case, nesting, root, element or text placement
  DIAG_PARSE = 8,             // an XML error that stopped the reading
  DIAG_FETCH = 9,             // a resource that could not be fetched
  DIAG_RELATIVE_URI = 10,     // a relative URI without a base
  DIAG_LEXICON = 11,          // a lexicon that failed to load
  DIAG_AUDIO_FORMAT = 12,     // an audio file of a format that is not supported
  DIAG_VOICE = 13,            // no voice that matches, or a voice change that is not possible
};

// One document warning; a chain is owned by its first record.
struct Diagnostic {
  std::int32_t position;
  std::int32_t line;
  std::int32_t code;
  char *text;
  Diagnostic *next;
};

constexpr int kDiagTextMax = 1024;

Diagnostic *diag_new(int position, int line, int code, const char *format, ...) TAVRO_PRINTF(4, 5);
Diagnostic *diag_last(Diagnostic *d);
void diag_free_chain(Diagnostic *d);
