/*
 * Converts between an argument list and a single command line. command_line_join writes the
 * program quoted whole with its quotes removed, and each later argument with backslash-and-quote
 * escapes. command_line_split reads those same rules back. command_line_tokens takes this
 * process's arguments from /proc/self/cmdline, and command_line_text joins them.
 */
#include "tavro/platform/cmdline.h"

#include <fstream>
#include <iterator>

#include "tavro/platform/text.h"

namespace platform {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// Quotes are dropped because the program's quoted form has no escapes: split ends the program at
// the next quote.
void append_program(std::u16string &out, std::u16string_view program) {
  bool quote = program.empty() || program.find_first_of(u" \t") != std::u16string_view::npos;
  if (quote)
    out += u'"';
  for (char16_t c : program)
    if (c != u'"')
      out += c;
  if (quote)
    out += u'"';
}

// An argument is left bare only when it is nonempty and free of blanks, newlines, vertical tabs
// and quotes. Otherwise it is quoted, so an empty argument becomes "".
void append_argument(std::u16string &out, std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    out += argument;
    return;
  }
  // For example, a b\"c is written "a b\\\"c": the one backslash before the quote becomes three.
  out += u'"';
  std::size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they double, and the
    // quote itself is escaped.
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: the backslashes before it double.
  out.append(backslashes * 2, u'\\');
  out += u'"';
}

} // namespace

std::vector<std::u16string> command_line_tokens() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // A file that cannot be read gives an empty string and so no tokens.
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::u16string> tokens;
  // Each argument ends with a NUL; a last one without it is still an argument.
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    tokens.push_back(utf8_to_utf16(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return tokens;
}

std::u16string command_line_join(const std::vector<std::u16string> &arguments) {
  std::u16string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i == 0) {
      append_program(out, arguments[0]);
    } else {
      out += u' ';
      append_argument(out, arguments[i]);
    }
  }
  return out;
}

std::u16string command_line_text() { return command_line_join(command_line_tokens()); }

std::vector<std::u16string> command_line_split(std::u16string_view text) {
  std::vector<std::u16string> arguments;
  // Empty text gives no arguments at all, not an empty program.
  if (text.empty())
    return arguments;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // The program: up to its closing quote or the first blank.
  std::u16string program;
  // A quoted program runs to the next quote with no escapes; an unclosed quote takes the rest of
  // the text.
  if (text[0] == u'"') {
    std::size_t close = text.find(u'"', 1);
    program = text.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1);
    i = close == std::u16string_view::npos ? n : close + 1;
  } else {
    while (i < n && !is_blank(text[i]))
      program += text[i++];
  }
  arguments.push_back(std::move(program));
  while (true) {
    while (i < n && is_blank(text[i]))
      ++i;
    // Trailing blanks add no empty argument. Quotes that hold nothing do add one, since the
    // argument is pushed once its loop has begun.
    if (i >= n)
      break;
    std::u16string argument;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(text[i]))) {
      // Backslashes are literal unless a quote follows. Then each pair gives one backslash, and an
      // odd one left over escapes the quote. Three backslashes and a quote give one backslash and
      // a quote; two give one backslash and the quote toggles quoting.
      if (text[i] == u'\\') {
        std::size_t backslashes = 0;
        while (i < n && text[i] == u'\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && text[i] == u'"') {
          argument.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            argument += u'"';
            ++i;
          }
        } else {
          argument.append(backslashes, u'\\');
        }
      } else if (text[i] == u'"') {
        // A quote that is not escaped only toggles quoting, so blanks inside quotes stay in the
        // argument.
        quoted = !quoted;
        ++i;
      } else {
        argument += text[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

} // namespace platform
