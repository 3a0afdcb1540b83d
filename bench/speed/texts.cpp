// The benchmark texts.
#include "texts.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "paragraphs.h"
#include "tavro/platform/text.h"

namespace speedtexts {

namespace {

const char kNumbers[] =
    "The count rose from 7 to 19, then to 250, 1,024 and 65,536. The total was 1,234,567.89, about 3.14159 "
    "times the first guess, and the error stayed below 0.001. It fell by -42 degrees to -7.5 overnight. "
    "She finished 1st, he was 2nd, they were 3rd and 21st, and the team came 100th out of 112. About 7% "
    "said yes, 93.5% said no, and 1/2 of them did not care; add 3/4 of a cup and 2 1/2 spoons. Prices "
    "were $0.99, $5, $12.50, $1,000 and $3.2 billion. Call 555-0199 or 1-800-555-0100 before 12:05 am. "
    "The code was 4711, the room 101B, and the flight BA 2490 left from gate 23.";

const char kDates[] =
    "The meeting moved from 12/25/2023 to 2024-01-01 and then to January 1st, 1900. The treaty was signed on "
    "Jan. 3, 1776, the fair opens on the 4th of July, and the report is due on Mon., Sep. 9, 2019. Some "
    "forms still say 03/04/05. In the 1990s the shop opened at 9:00 and closed at 17:30; in the '80s it "
    "was open from 8 am to 6 pm. Her birthday is on February 29, 2028, and the lease ends on 31.12.2030. "
    "The year 2000 came after 1999, and 1066 came long before 1492.";

const char kAbbreviations[] =
    "Dr. Lee met Prof. Ng at 14 Elm St., Apt. 3B, Springfield, IL 62704, U.S.A., then drove 12 mi. north on "
    "Rte. 9 to the St. Mary's Hosp. annex. The NASA and FBI reports, the UK's NHS figures and the e-mail "
    "from info@example.org all agreed. Visit www.example-site.com/path/to/page for more. Mr. and Mrs. "
    "O'Brien-Smith, Jr., of 1600 Pennsylvania Ave. NW, Washington, DC 20500, sent 2 lbs. of tea, 3 oz. of "
    "saffron and 1.5 l of oil. Their reference was XJ-9000-ALPHA-7Q, their password hunter2, and their "
    "antidisestablishmentarianism essay ran to forty pages.";

// A fixed sequence, the same on every machine.
std::uint32_t next_random(std::uint32_t &state) {
  // Each call advances the caller's state and returns bits 16 to 30 of it, so every value lies in
  // 0 to 32767 and one seed always gives the same sequence.
  state = state * 1103515245u + 12345u;
  return (state >> 16) & 0x7fff;
}

} // namespace

const std::vector<std::string> &paragraphs() {
  // Built once, on the first call, from the paragraph table; every later call returns the same
  // vector.
  static const std::vector<std::string> all(std::begin(bench::kParagraphs), std::end(bench::kParagraphs));
  return all;
}

std::string unpunctuated(int n) {
  std::vector<std::string> words;
  for (const std::string &p : paragraphs()) {
    std::string w;
    // Running one past the end, with '\0' standing in for the last character, stores the
    // paragraph's final word, which no space follows.
    for (std::size_t i = 0; i <= p.size(); ++i) {
      char c = i < p.size() ? p[i] : '\0';
      // Only letters are kept, so other characters are dropped without ending a word:
      // "O'Brien-Smith" becomes "obriensmith", and a number such as "1,024" leaves an empty word
      // that is not stored.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        w += platform::ascii_lower(c);
      else if (c == ' ' || c == '\0') {
        // Two spaces in a row, or a token of digits only, leave w empty, so no empty word gets in.
        if (!w.empty())
          words.push_back(w);
        w.clear();
      }
    }
  }
  std::string text;
  // The index wraps around the word list: with 300 words, word 300 is the first word again, so
  // 4000 words repeat the paragraphs more than thirteen times.
  for (int i = 0; i < n; i++)
    text += (i > 0 ? " " : "") + words[static_cast<std::size_t>(i) % words.size()];
  return text;
}

std::string long_letters(int n) {
  // A fixed seed gives the same token on every run, so its recorded hash stays comparable;
  // long_digits starts from a different seed.
  std::uint32_t state = 20u;
  std::string text;
  for (int i = 0; i < n; i++)
    text += static_cast<char>('a' + next_random(state) % 26);
  return text;
}

std::string long_digits(int n) {
  std::uint32_t state = 10u;
  std::string text;
  for (int i = 0; i < n; i++)
    text += static_cast<char>('0' + next_random(state) % 10);
  return text;
}

std::string mixed_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Fails when the file did not open and also when it is empty.
  if (!in || text.str().empty())
    throw std::runtime_error(path + ": cannot be read");
  return text.str();
}

std::vector<NamedText> sample_texts(const std::string &mixed_path) {
  std::vector<NamedText> texts;
  // Names count from 1 ("paragraph 1"); the sample check looks recorded hashes up by these names,
  // so a renamed text has nothing recorded.
  for (std::size_t i = 0; i < paragraphs().size(); ++i)
    texts.push_back({"paragraph " + std::to_string(i + 1), paragraphs()[i]});
  texts.push_back({"mixed text", mixed_text(mixed_path)});
  texts.push_back({"numbers", kNumbers});
  texts.push_back({"dates", kDates});
  texts.push_back({"abbreviations and addresses", kAbbreviations});
  texts.push_back({"1000 words without punctuation", unpunctuated(1000)});
  texts.push_back({"4000 words without punctuation", unpunctuated(4000)});
  texts.push_back({"one token of 2000 letters", long_letters(2000)});
  texts.push_back({"one token of 8000 letters", long_letters(8000)});
  // At 100000 characters this and the next text reach the sample check's 50000-character limit, so
  // they are spoken only streamed, never whole.
  texts.push_back({"one token of 100000 letters", long_letters(100000)});
  texts.push_back({"one token of 100000 digits", long_digits(100000)});
  return texts;
}

} // namespace speedtexts
