// The compiled-lexicon writer: sorts the entries, codes phones (optionally as
// phone groups) and keys (optionally as fragment bytes) into the entry blob
// the engine bisects, and carries the addenda along.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tavro/core/lexicon.h"

namespace lexwriter {

struct LexEntry {
  std::string key; // part-of-speech character, then the word
  std::vector<std::string> phones;
};

struct LexiconOptions {
  bool phone_groups = false; // blob bytes are phone-group codes
  bool key_coding = false;   // key bytes are fragment codes
  // Phone names by code when the codes are fixed; empty: the writer numbers
  // the phones it meets (sorted, from 1). Codes 0 and 255 are never used.
  std::vector<std::string> phone_table;
};

struct CompiledLexicon {
  std::vector<unsigned char> blob;
  std::vector<std::string> phone_table;   // by code; entry 0 unused
  std::vector<std::string> phone_groups;  // by code, each a string of phone codes; empty without groups
  std::vector<std::string> key_fragments; // by byte; entry 0 unused; empty without coding
  std::vector<LexEntry> addenda;          // in the given order
  int entry_count = 0;                    // entries in the blob
};

// Builds the blob. Throws WriterError for: an empty key, a duplicate key, a
// blob entry without phones, an empty phone name, a phone missing from a
// fixed table or only reachable through code 0 or 255, more phones (or
// groups) than the 254 usable codes, a key byte 0 (or 0xFF in a plain key),
// or a key longer than the engine decodes (63 characters plain, 62 coded).
CompiledLexicon compile_lexicon(const std::vector<LexEntry> &entries, const std::vector<LexEntry> &addenda,
                                const LexiconOptions &options = {});

// A lexicon record over compiled data, for tests and tools: it owns every
// table the record points to. The record must not be given to lex_free.
class LexiconImage {
public:
  explicit LexiconImage(CompiledLexicon data, const char *name = "lexicon");
  LexiconImage(const LexiconImage &) = delete;
  LexiconImage &operator=(const LexiconImage &) = delete;

  lexicon *record() { return &record_; }
  const CompiledLexicon &data() const { return data_; }
  void set_lts(const LtsRuleSet *rules) { record_.lts_rule_set = rules; }

private:
  CompiledLexicon data_;
  std::string name_;
  std::vector<const char *> phones_;
  std::vector<const unsigned char *> groups_;
  std::vector<const char *> fragments_;
  std::vector<std::vector<const char *>> addenda_entries_;
  std::vector<const char *const *> addenda_;
  lexicon record_{};
};

// Writes the compiled tables as C++ definitions with external linkage:
// `<prefix>_blob` (unsigned char[]), `<prefix>_blob_size`, `<prefix>_entry_count`,
// `<prefix>_phones` (256 names, null where unused), `<prefix>_groups` and
// `<prefix>_fragments` (256 each, only when present) and `<prefix>_addenda`
// (null-ended). write_lexicon_header declares the same names.
void write_lexicon_source(std::ostream &out, const CompiledLexicon &lex, const std::string &prefix);
void write_lexicon_header(std::ostream &out, const CompiledLexicon &lex, const std::string &prefix);

} // namespace lexwriter
