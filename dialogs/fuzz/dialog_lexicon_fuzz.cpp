// Fuzz target: a user lexicon file as the dialog's loader meets it: read by
// the SDK's lexicon reader, its entries' texts converted as the loader reads
// them, sorted into word and advanced rules; every word rule, built again
// as Apply builds it, must read back as the same word rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "load_dict_thread.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/sdk/istream.h"
#include "tavro/sdk/userlex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  InputStream *stream =
      istream_open_memory(reinterpret_cast<const char *>(data), static_cast<std::int64_t>(size));
  UserLexiconEntry **entries = userlex_entries_new();
  userlex_read_stream(stream, "UTF-8", &entries, "", 1);
  std::vector<LexiconEntry> texts = lexiconEntriesOf(entries);
  userlex_entries_free(entries);
  istream_close(stream);

  QVector<LexiconRule> words;
  QVector<LexiconRule> advanced;
  sortLexiconEntries(texts, words, advanced);
  if (static_cast<std::size_t>(words.size() + advanced.size()) != texts.size())
    std::abort();
  for (const LexiconRule &word : words) {
    LexiconEntry rebuilt = makeSimpleRule(word.From.toStdU16String(), word.To.toStdU16String());
    QVector<LexiconRule> again;
    QVector<LexiconRule> none;
    sortLexiconEntries({rebuilt}, again, none);
    if (again.size() != 1 || again[0].From != word.From || again[0].To != word.To)
      std::abort();
  }
  return 0;
}
