// The compiled-lexicon writer.
#include "tavro/lexwriter/lexicon_writer.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "tavro/lexwriter/source_writer.h"
#include "tavro/lexwriter/writer_error.h"

namespace lexwriter {

namespace {

// Codes 0 (end of a key, start of the blob) and 0xFF (end of the phones)
// are reserved in every table.
constexpr int kFirstCode = 1;
// The usable codes run from 1 to 254, 254 of them, and the same range holds for phones, groups and
// fragments.
constexpr int kLastCode = 254;
constexpr int kCodeCount = kLastCode - kFirstCode + 1;
constexpr std::size_t kMaxPlainKey = kLexKeyMax;     // a 64-byte buffer
constexpr std::size_t kMaxCodedKey = kLexKeyMax - 1; // expansion stops before 63
// A phone group holds at most four phone codes, and a key fragment at most six key bytes.
constexpr std::size_t kMaxGroupLength = 4;
constexpr std::size_t kMaxFragmentLength = 6;

// Orders by unsigned byte value, so bytes 0x80 and above sort after ASCII. Used for the blob order
// and to break ties between equally useful pieces.
bool byte_less(const std::string &a, const std::string &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The entry for messages, its key's unprintable bytes as \xNN.
std::string describe(const LexEntry &e) {
  std::string key;
  for (char ch : e.key) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      key += ch;
      continue;
    }
    const char *hex = "0123456789ABCDEF";
    key += "\\x";
    key += hex[c >> 4];
    key += hex[c & 15];
  }
  return "entry \"" + key + "\"";
}

// Picks the most useful multi-unit pieces of the texts: each occurrence of a
// piece of n units saves n - 1 codes. At most `room` pieces, most useful
// first, ties in byte order.
std::vector<std::string> frequent_pieces(const std::vector<std::string> &texts, std::size_t max_length,
                                         std::size_t room) {
  // Counts every substring of 2 to max_length units at every start, overlapping runs included.
  // Example: the texts "abab" and "ab" count "ab" three times and "ba", "aba", "bab" and "abab"
  // once each.
  std::unordered_map<std::string, long> counts;
  for (const std::string &t : texts) {
    for (std::size_t i = 0; i < t.size(); i++) {
      for (std::size_t n = 2; n <= max_length && i + n <= t.size(); n++)
        counts[t.substr(i, n)]++;
    }
  }
  std::vector<std::pair<long, std::string>> scored;
  for (const auto &[piece, count] : counts) {
    // Pieces met only once are dropped; in the example only "ab" remains, with a score of 3 * 1 =
    // 3.
    if (count >= 2)
      scored.emplace_back(count * static_cast<long>(piece.size() - 1), piece);
  }
  std::sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
    if (a.first != b.first)
      return a.first > b.first;
    return byte_less(a.second, b.second);
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < scored.size() && out.size() < room; i++)
    out.push_back(scored[i].second);
  return out;
}

// Codes text with the fewest codes from a dictionary that holds every single
// unit of it.
std::string encode_shortest(const std::string &text, const std::map<std::string, int> &codes,
                            std::size_t max_length) {
  // Dynamic programming from the end: best[i] is the fewest codes for text from i on, choice[i]
  // the code and step[i] the length of the piece taken there. Example: "abc" with codes for a, b,
  // c, ab and bc gives best 0, 1, 1, 2 from position 3 back to 0. At 0 both "a" and "ab" reach 2,
  // and the strict < keeps the first found, so the result is a, bc.
  std::size_t n = text.size();
  std::vector<std::size_t> best(n + 1, SIZE_MAX);
  std::vector<int> choice(n + 1, 0);
  std::vector<std::size_t> step(n + 1, 0);
  best[n] = 0;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t len = 1; len <= max_length && i + len <= n; len++) {
      auto it = codes.find(text.substr(i, len));
      if (it == codes.end() || best[i + len] == SIZE_MAX)
        continue;
      if (best[i + len] + 1 < best[i]) {
        best[i] = best[i + len] + 1;
        choice[i] = it->second;
        step[i] = len;
      }
    }
    // Every position can be reached when each single unit has a code, so this throw fires only
    // when a caller breaks that precondition. An empty text yields an empty string.
    if (best[i] == SIZE_MAX)
      throw WriterError("internal: text cannot be coded");
  }
  std::string out;
  for (std::size_t i = 0; i < n; i += step[i])
    out += static_cast<char>(choice[i]);
  return out;
}

// Phone name -> code.
std::map<std::string, int> phone_codes(const std::vector<LexEntry> &entries, const LexiconOptions &options,
                                       std::vector<std::string> &table) {
  std::map<std::string, int> codes;
  // A fixed table is copied whole. Only slots 1 to 254 with a nonempty name give codes, and a name
  // repeated in the table keeps its lowest slot.
  if (!options.phone_table.empty()) {
    table = options.phone_table;
    for (int i = 0; i < static_cast<int>(table.size()); i++) {
      if (i >= kFirstCode && i <= kLastCode && !table[i].empty() && codes.count(table[i]) == 0)
        codes[table[i]] = i;
    }
    // Only blob entries are checked; addenda keep their phones as text and need no codes.
    for (const LexEntry &e : entries) {
      for (const std::string &p : e.phones) {
        if (codes.count(p) == 0)
          throw WriterError(describe(e) + ": phone \"" + p +
                            "\" has no usable code (1 to 254) in the phone table");
      }
    }
    return codes;
  }
  // Without a fixed table, the phones of all entries are numbered in sorted order from 1, and
  // table[0] is an empty placeholder. Example: phones "b" and "a" give a = 1 and b = 2.
  std::set<std::string> names;
  for (const LexEntry &e : entries)
    names.insert(e.phones.begin(), e.phones.end());
  if (names.size() > static_cast<std::size_t>(kCodeCount))
    throw WriterError("more than 254 phones");
  table.assign(1, "");
  for (const std::string &n : names) {
    codes[n] = static_cast<int>(table.size());
    table.push_back(n);
  }
  return codes;
}

// With blob false the entry goes to the addenda, which may have no phones and have no length or
// 0xFF limit. A coded key may hold 0xFF because its bytes are replaced by fragment codes. The
// length limit applies to the key before coding.
void check_entry(const LexEntry &e, bool blob, bool coded) {
  if (e.key.empty())
    throw WriterError("entry with an empty key");
  if (e.key.find('\0') != std::string::npos)
    throw WriterError(describe(e) + ": key holds a zero byte");
  for (const std::string &p : e.phones) {
    if (p.empty())
      throw WriterError(describe(e) + ": empty phone name");
  }
  if (!blob)
    return;
  if (e.phones.empty())
    throw WriterError(describe(e) + ": no phones");
  if (!coded && e.key.find('\xFF') != std::string::npos)
    throw WriterError(describe(e) + ": byte 0xFF in a plain key");
  std::size_t limit = coded ? kMaxCodedKey : kMaxPlainKey;
  if (e.key.size() > limit)
    throw WriterError(describe(e) + ": key longer than " + std::to_string(limit) + " characters");
}

} // namespace

CompiledLexicon compile_lexicon(const std::vector<LexEntry> &entries, const std::vector<LexEntry> &addenda,
                                const LexiconOptions &options) {
  for (const LexEntry &e : entries)
    check_entry(e, true, options.key_coding);
  for (const LexEntry &e : addenda)
    check_entry(e, false, false);
  // Duplicates are judged on the whole key, part-of-speech character included, so one word may
  // have entries for several parts of speech.
  std::set<std::string> seen;
  for (const LexEntry &e : entries) {
    if (!seen.insert(e.key).second)
      throw WriterError(describe(e) + ": duplicate key");
  }

  CompiledLexicon out;
  out.addenda = addenda;
  out.entry_count = static_cast<int>(entries.size());
  std::map<std::string, int> codes = phone_codes(entries, options, out.phone_table);

  // Phone codes of every entry, as byte strings.
  std::vector<std::string> phone_strings;
  for (const LexEntry &e : entries) {
    std::string s;
    // codes.at cannot miss here, because phone_codes has given or checked a code for every phone
    // of every entry.
    for (const std::string &p : e.phones)
      s += static_cast<char>(codes.at(p));
    phone_strings.push_back(s);
  }

  // Phone groups: every phone that occurs alone first, then frequent runs.
  std::map<std::string, int> group_codes;
  if (options.phone_groups) {
    // Each phone code that occurs gets a single-phone group first, which lets encode_shortest code
    // every phone string.
    std::set<unsigned char> used;
    for (const std::string &s : phone_strings)
      used.insert(s.begin(), s.end());
    out.phone_groups.assign(1, "");
    for (unsigned char c : used) {
      group_codes[std::string(1, static_cast<char>(c))] = static_cast<int>(out.phone_groups.size());
      out.phone_groups.emplace_back(1, static_cast<char>(c));
    }
    // The room is the codes left after the single groups, so the group table never exceeds 255
    // slots counting the unused slot 0; with at most 254 phones the room is never negative.
    for (const std::string &g : frequent_pieces(phone_strings, kMaxGroupLength, kCodeCount - used.size())) {
      group_codes[g] = static_cast<int>(out.phone_groups.size());
      out.phone_groups.push_back(g);
    }
    for (std::string &s : phone_strings)
      s = encode_shortest(s, group_codes, kMaxGroupLength);
  }

  // Key fragments: every byte that occurs first, then frequent runs.
  std::map<std::string, int> fragment_codes;
  std::vector<std::string> keys;
  for (const LexEntry &e : entries)
    keys.push_back(e.key);
  if (options.key_coding) {
    // As with groups, every byte a key uses gets a one-byte fragment first, so every key can be
    // coded, and a 0xFF byte is replaced by its fragment code.
    std::set<unsigned char> bytes;
    for (const std::string &k : keys)
      bytes.insert(k.begin(), k.end());
    if (bytes.size() > static_cast<std::size_t>(kCodeCount))
      throw WriterError("keys use more than 254 distinct bytes");
    out.key_fragments.assign(1, "");
    for (unsigned char c : bytes) {
      fragment_codes[std::string(1, static_cast<char>(c))] = static_cast<int>(out.key_fragments.size());
      out.key_fragments.emplace_back(1, static_cast<char>(c));
    }
    for (const std::string &f : frequent_pieces(keys, kMaxFragmentLength, kCodeCount - bytes.size())) {
      fragment_codes[f] = static_cast<int>(out.key_fragments.size());
      out.key_fragments.push_back(f);
    }
    for (std::string &k : keys)
      k = encode_shortest(k, fragment_codes, kMaxFragmentLength);
  }

  // Sorted by the word part of the key; entries of one word keep their order.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); i++)
    order[i] = i;
  // Sorting uses the raw words from before key coding, so coded and plain blobs list the entries
  // in the same order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return byte_less(entries[a].key.substr(1), entries[b].key.substr(1));
  });

  // The blob starts with a 0; then each entry is its phone codes, kLexPhonesEnd, its key
  // (part-of-speech character included) and a 0. Example: key "nab" with a = 1 and b = 2 gives 0,
  // 1, 2, kLexPhonesEnd, 'n', 'a', 'b', 0. No code is 0 or 0xFF, so these separators are never
  // taken for data.
  out.blob.push_back(0);
  for (std::size_t i : order) {
    out.blob.insert(out.blob.end(), phone_strings[i].begin(), phone_strings[i].end());
    out.blob.push_back(kLexPhonesEnd);
    out.blob.insert(out.blob.end(), keys[i].begin(), keys[i].end());
    out.blob.push_back(0);
  }
  // The size must fit record_.num_bytes, a 32-bit signed int.
  if (out.blob.size() > 0x7FFFFFFF)
    throw WriterError("blob larger than 2 GB");
  return out;
}

LexiconImage::LexiconImage(CompiledLexicon data, const char *name) : data_(std::move(data)), name_(name) {
  // The phone table is padded to 256 slots so any code byte indexes it; slots past the table stay
  // null.
  phones_.assign(256, nullptr);
  for (std::size_t i = 0; i < data_.phone_table.size() && i < 256; i++)
    phones_[i] = data_.phone_table[i].c_str();
  // Every pointer in record_ points into data_, name_ or the vectors here. All of them are owned
  // by the image, and since the image cannot be copied they stay in place.
  record_.name = name_.c_str();
  record_.data = data_.blob.data();
  record_.num_bytes = static_cast<std::int32_t>(data_.blob.size());
  record_.phone_table = phones_.data();
  if (!data_.phone_groups.empty()) {
    groups_.assign(256, nullptr);
    // No 256 bound is needed here: the group and fragment tables each hold at most 255 slots, slot
    // 0 and up to 254 codes.
    for (std::size_t i = 0; i < data_.phone_groups.size(); i++)
      groups_[i] = reinterpret_cast<const unsigned char *>(data_.phone_groups[i].c_str());
    record_.phone_groups = groups_.data();
  }
  if (!data_.key_fragments.empty()) {
    fragments_.assign(256, nullptr);
    for (std::size_t i = 0; i < data_.key_fragments.size(); i++)
      fragments_[i] = data_.key_fragments[i].c_str();
    record_.key_fragments = fragments_.data();
  }
  // Each addendum becomes a null-ended array: the key, then the phone names, then nullptr.
  for (const LexEntry &e : data_.addenda) {
    std::vector<const char *> texts{e.key.c_str()};
    for (const std::string &p : e.phones)
      texts.push_back(p.c_str());
    texts.push_back(nullptr);
    addenda_entries_.push_back(std::move(texts));
  }
  // Pointers to the inner arrays are taken in a second pass, after addenda_entries_ has stopped
  // growing.
  for (const std::vector<const char *> &texts : addenda_entries_)
    addenda_.push_back(texts.data());
  addenda_.push_back(nullptr);
  record_.addenda = addenda_.data();
}

// Declares exactly what write_lexicon_source defines, with groups and fragments only when present,
// so the two functions must change together.
void write_lexicon_header(std::ostream &out, const CompiledLexicon &lex, const std::string &prefix) {
  out << "extern const unsigned char " << prefix << "_blob[];\n";
  out << "extern const int " << prefix << "_blob_size;\n";
  out << "extern const int " << prefix << "_entry_count;\n";
  out << "extern const char *const " << prefix << "_phones[256];\n";
  if (!lex.phone_groups.empty())
    out << "extern const unsigned char *const " << prefix << "_groups[256];\n";
  if (!lex.key_fragments.empty())
    out << "extern const char *const " << prefix << "_fragments[256];\n";
  out << "extern const char *const *const " << prefix << "_addenda[];\n";
}

void write_lexicon_source(std::ostream &out, const CompiledLexicon &lex, const std::string &prefix) {
  // A const object at namespace scope has internal linkage, so the "extern" in these definitions
  // is what gives them external linkage.
  write_byte_array(out, "extern const unsigned char " + prefix + "_blob[]", lex.blob.data(), lex.blob.size());
  out << "extern const int " << prefix << "_blob_size = " << lex.blob.size() << ";\n";
  out << "extern const int " << prefix << "_entry_count = " << lex.entry_count << ";\n\n";

  std::vector<std::string> phones(lex.phone_table.begin(), lex.phone_table.end());
  out << "extern const char *const " << prefix << "_phones[256] = {\n";
  // With fewer than 256 initializers, the remaining slots of the array are zero-initialized to
  // null.
  for (std::size_t i = 0; i < phones.size() && i < 256; i++)
    out << "    " << (i == 0 && phones[i].empty() ? "nullptr" : c_string_literal(phones[i])) << ",\n";
  out << "};\n\n";

  if (!lex.phone_groups.empty()) {
    // Slot 0 of the groups and fragments is never a code, so it is written as nullptr and the
    // loops start at 1.
    out << "extern const unsigned char *const " << prefix << "_groups[256] = {\n    nullptr,\n";
    for (std::size_t i = 1; i < lex.phone_groups.size(); i++)
      out << "    reinterpret_cast<const unsigned char *>(" << c_string_literal(lex.phone_groups[i])
          << "),\n";
    out << "};\n\n";
  }
  if (!lex.key_fragments.empty()) {
    out << "extern const char *const " << prefix << "_fragments[256] = {\n    nullptr,\n";
    for (std::size_t i = 1; i < lex.key_fragments.size(); i++)
      out << "    " << c_string_literal(lex.key_fragments[i]) << ",\n";
    out << "};\n\n";
  }

  // Each addendum is written as its own static array before the table that points to them; the
  // table ends in nullptr, as the image's does.
  for (std::size_t i = 0; i < lex.addenda.size(); i++) {
    std::vector<std::string> texts{lex.addenda[i].key};
    texts.insert(texts.end(), lex.addenda[i].phones.begin(), lex.addenda[i].phones.end());
    write_string_array(out, "static const char *const " + prefix + "_addendum_" + std::to_string(i) + "[]",
                       texts, true);
  }
  out << "extern const char *const *const " << prefix << "_addenda[] = {\n";
  for (std::size_t i = 0; i < lex.addenda.size(); i++)
    out << "    " << prefix << "_addendum_" << i << ",\n";
  out << "    nullptr,\n};\n";
}

} // namespace lexwriter
