// Error words, the message ring and diagnostics.
#include "tavro/core/error.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "tavro/core/heap.h"
#include "tavro/core/text.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/numbers.h"

namespace {

// Each thread's messages go to buffers of its own: a slot that the shared
// counter hands another thread never takes this thread's text.
thread_local char g_ring[3][kErrMessageSize];
// Shared by all threads; each message takes the next of the three slots from it.
std::atomic<std::uint32_t> g_ring_counter{0};

// The word goes to the platform's last-error value, where err_get_code and err_get_message read it
// back.
void store_word(std::uint32_t word) { platform::set_last_error(word); }

// Formats into a ring buffer; texts of 256 or more characters keep their
// first 252 followed by "...".
void format_into(char *buf, const char *format, std::va_list ap) {
  // A return value of kErrMessageSize or more means the output was cut. The dots and their zero
  // then overwrite the four bytes from 252.
  int n = platform::c_vsnprintf(buf, kErrMessageSize, format, ap);
  if (n >= kErrMessageSize)
    std::memcpy(buf + 252, "...", 4);
}

void set_message_v(int code, const char *format, std::va_list ap) {
  int slot = err_next_slot();
  err_set_code_slot(code, slot);
  format_into(g_ring[slot], format, ap);
}

// Declared with the printf attribute so that format strings are checked against their arguments.
void set_message(int code, const char *format, ...) TAVRO_PRINTF(2, 3);
void set_message(int code, const char *format, ...) {
  std::va_list ap;
  va_start(ap, format);
  set_message_v(code, format, ap);
  va_end(ap);
}

} // namespace

std::uint32_t err_make_word(unsigned code, unsigned slot_plus_one) {
  // slot_plus_one 0 means no ring text; only its two low bits are kept. Code 5 in slot 1 sets bits
  // 16 and 17 to 2 and the low 16 bits to 5 on the failure word.
  std::uint32_t slot_bits = (slot_plus_one & 3u) << 16;
  if (code == 0)
    return kErrSuccessWord | slot_bits;
  return kErrFailureWord | slot_bits | (code & 0xFFFFu);
}

void err_set_code(int code) { store_word(err_make_word(static_cast<unsigned>(code), 0)); }

void err_set_code_slot(int code, int slot) {
  store_word(err_make_word(static_cast<unsigned>(code), static_cast<unsigned>(slot) + 1));
}

int err_next_slot() {
  // fetch_add returns the old count, so the first call gives 1 and slot 1.
  std::uint32_t n = g_ring_counter.fetch_add(1) + 1;
  return static_cast<int>(n % 3);
}

char *err_slot_text(int slot) { return g_ring[slot]; }

void err_set_message(int code, const char *format, ...) {
  std::va_list ap;
  va_start(ap, format);
  set_message_v(code, format, ap);
  va_end(ap);
}

void err_set_errno(const char *function_name) {
  int e = errno;
  char text[256];
  // This is the GNU form, which returns the text to use. That text may not be the buffer passed
  // in.
  const char *t = strerror_r(e, text, sizeof text);
  if (function_name != nullptr)
    set_message(ERR_OS, "%s() failed: %.255s", function_name, t);
  else
    set_message(ERR_OS, "%.255s", t);
}

void err_set_os_error(const char *function_name) {
  std::uint32_t e = platform::get_last_error();
  const char *name = function_name != nullptr ? function_name : "";
  std::string text = platform::system_error_text(e);
  if (text.empty()) {
    set_message(ERR_OS, "%s() failed with error code %d", name, static_cast<int>(e));
    return;
  }
  // Trailing whitespace, such as a line end, is cut so the message ends with the system text.
  while (!text.empty() && std::strchr(" \n\r\t\v\f", text.back()) != nullptr)
    text.pop_back();
  set_message(ERR_OS, "%s() failed with error code %d: %s", name, static_cast<int>(e), text.c_str());
}

void err_recode(int code) {
  char copy[kErrMessageSize];
  // The current message may lie in the slot that set_message is about to write, so it is copied
  // first.
  std::strncpy(copy, err_get_message(), kErrMessageSize - 1);
  copy[kErrMessageSize - 1] = 0;
  set_message(code, "%s", copy);
}

void err_wrap_message(int code, const char *format, ...) {
  char previous[kErrMessageSize];
  std::strncpy(previous, err_get_message(), kErrMessageSize - 1);
  previous[kErrMessageSize - 1] = 0;
  char context[kErrMessageSize];
  std::va_list ap;
  va_start(ap, format);
  platform::c_vsnprintf(context, sizeof context, format, ap);
  va_end(ap);
  // The result reads "context: previous message", cut to the ring's size.
  set_message(code, "%s: %s", context, previous);
}

bool err_is_sdk_word(int value) {
  auto v = static_cast<std::uint32_t>(value);
  if (v == kErrSuccessWord)
    return true;
  // Apart from the exact success word, bits 18 to 31 must match a fixed pattern. The slot bits and
  // the code bits are free.
  return (v & 0xF8000000u) == 0xE0000000u && (v & 0x0FFC0000u) == 0x05C00000u;
}

int err_get_code() {
  std::uint32_t v = platform::get_last_error();
  if (!err_is_sdk_word(static_cast<int>(v)))
    return 0;
  return static_cast<int>(v & 0xFFFFu);
}

const char *err_get_message() {
  std::uint32_t v = platform::get_last_error();
  if (!err_is_sdk_word(static_cast<int>(v)))
    return "Success";
  unsigned slot_bits = (v >> 16) & 3u;
  // An empty slot text falls back to the fixed text for the code.
  if (slot_bits != 0 && g_ring[slot_bits - 1][0] != 0)
    return g_ring[slot_bits - 1];
  return err_code_text(v & 0xFFFFu);
}

const char *err_code_text(unsigned code) {
  switch (code) {
  case 0:
    return "Success";
  case 4:
    return "Failed to load voice";
  case 5:
    return "Format error";
  case 6:
    return "Argument out of range";
  case 7:
    return "Aborted by client";
  case 8:
    return "Invalid argument";
  case 9:
    return "Operating system error";
  case 10:
    return "Internal error";
  default:
    return "Unknown error";
  }
}

Diagnostic *diag_new(int position, int line, int code, const char *format, ...) {
  auto *d = static_cast<Diagnostic *>(heap_alloc(sizeof(Diagnostic)));
  d->position = position;
  d->line = line;
  d->code = code;
  // Formats into scratch space, cut at kDiagTextMax characters, and keeps the result through
  // text_dup before freeing the scratch.
  auto *scratch = static_cast<char *>(heap_alloc(kDiagTextMax + 1));
  std::va_list ap;
  va_start(ap, format);
  platform::c_vsnprintf(scratch, kDiagTextMax + 1, format, ap);
  va_end(ap);
  d->text = text_dup(scratch);
  heap_free(scratch);
  return d;
}

Diagnostic *diag_last(Diagnostic *d) {
  if (d == nullptr)
    return nullptr;
  while (d->next != nullptr)
    d = d->next;
  return d;
}

void diag_free_chain(Diagnostic *d) {
  // Iterative: a hostile document can make a very long chain.
  while (d != nullptr) {
    Diagnostic *next = d->next;
    heap_free(d->text);
    heap_free(d);
    d = next;
  }
}
