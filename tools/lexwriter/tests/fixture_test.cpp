// The writers' C++ output: tables generated at build time equal the records
// the writers make at run time, and the engine reads them alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_data.h"
#include "fixture_specs.h"
#include "tavro/core/cart.h"
#include "tavro/core/lexicon.h"
#include "tavro/core/lts.h"
#include "tavro/core/utterance.h"
#include "tavro/testsupport/val_text.h"

namespace {

using testsupport::take_list_text;

// Builds the lexicon twice, once at run time from the fixture specs and once by hand from the
// generated tables, then checks that the blob bytes match and that both records answer every
// lookup alike.
TEST(Fixtures, Lexicon) {
  lexwriter::LexiconImage image(lexwriter::compile_lexicon(
      fixture::lexicon_entries(), fixture::lexicon_addenda(), fixture::lexicon_options()));
  const lexwriter::CompiledLexicon &c = image.data();
  // ASSERT rather than EXPECT stops the test on a size mismatch, before the byte comparison below
  // builds a vector of fixture_lex_blob_size bytes.
  ASSERT_EQ(fixture_lex_blob_size, static_cast<int>(c.blob.size()));
  EXPECT_EQ(std::vector<unsigned char>(fixture_lex_blob, fixture_lex_blob + fixture_lex_blob_size), c.blob);
  EXPECT_EQ(fixture_lex_entry_count, 8);

  // The braces zero every field not set below, so the hand-built record holds only the generated
  // tables.
  lexicon stored{};
  stored.name = "stored";
  stored.data = fixture_lex_blob;
  stored.num_bytes = fixture_lex_blob_size;
  stored.phone_table = fixture_lex_phones;
  stored.addenda = fixture_lex_addenda;
  stored.phone_groups = fixture_lex_groups;
  stored.key_fragments = fixture_lex_fragments;

  std::vector<std::pair<std::string, std::string>> queries;
  // A key's first byte is its part of speech and the rest is the word: a key "nfoo" is queried as
  // word "foo" with part "n".
  for (const lexwriter::LexEntry &e : fixture::lexicon_entries())
    queries.emplace_back(e.key.substr(1), std::string(1, e.key[0]));
  for (const lexwriter::LexEntry &e : fixture::lexicon_addenda())
    queries.emplace_back(e.key.substr(1), std::string(1, e.key[0]));
  // Two extra queries with part "0"; whatever the run-time record answers, the stored one must
  // answer the same.
  queries.emplace_back("record", "0");
  queries.emplace_back("records", "0");
  for (const auto &[word, pos] : queries) {
    // The run-time record gives the expected text; the streamed part and word name the failing
    // query.
    std::string want = take_list_text(lex_lookup(image.record(), word.c_str(), pos.c_str()));
    EXPECT_EQ(take_list_text(lex_lookup(&stored, word.c_str(), pos.c_str())), want) << pos << word;
  }
  EXPECT_EQ(take_list_text(lex_lookup(&stored, "record", "v")), "r ih0 - k ao1 r d");
  // A null part of speech and a word holding two non-ASCII bytes.
  EXPECT_EQ(take_list_text(lex_lookup(&stored, "d\xE9j\xE0", nullptr)), "d ey1 - zh aa0");
  EXPECT_EQ(take_list_text(lex_lookup(&stored, "'s", "1")), "ax0 z");
  // A word and part that give no phones come back as empty text.
  EXPECT_EQ(take_list_text(lex_lookup(&stored, "none", "v")), "");
}

// Compares the generated rule bytes and header fields with a fresh compile, then applies both rule
// sets to each word, with and without the feature string "n".
TEST(Fixtures, LetterToSound) {
  lexwriter::CompiledLts c = lexwriter::compile_lts(fixture::lts_spec());
  lexwriter::LtsImage image(c);
  // Only the first c.rules.size() generated bytes are compared; the generated size is not checked
  // on its own.
  EXPECT_EQ(std::vector<unsigned char>(fixture_lts_rules, fixture_lts_rules + c.rules.size()), c.rules);
  EXPECT_STREQ(fixture_lts.name, "fixture");
  EXPECT_EQ(fixture_lts.context_width, 2);
  EXPECT_EQ(fixture_lts.feature_length, 2);
  EXPECT_EQ(fixture_lts.letter_table, nullptr);
  for (const char *word : {"cen", "can", "knit", "kick", "ax", "x"}) {
    for (const char *feats : {"", "n"}) {
      std::string want = take_list_text(lts_apply_rules(word, feats, image.record()));
      EXPECT_EQ(take_list_text(lts_apply_rules(word, feats, &fixture_lts)), want) << word << " " << feats;
    }
  }
}

// Compares the generated tree node by node with a fresh compile, runs it on a one-segment
// utterance, then checks the generated duration table against the run-time one.
TEST(Fixtures, CartAndDurations) {
  lexwriter::CartImage image(lexwriter::compile_cart(fixture::cart_tree()));
  const cart *made = image.record();
  // Only the first 11 nodes are compared.
  for (int i = 0; i < 11; i++) {
    const cart_node &a = fixture_cart.nodes[i];
    const cart_node &b = made->nodes[i];
    EXPECT_EQ(a.feature, b.feature) << i;
    EXPECT_EQ(a.op, b.op) << i;
    EXPECT_EQ(a.no_node, b.no_node) << i;
    // Values are compared by content, since the two trees hold separate value objects.
    EXPECT_EQ(tval_equal(a.value, b.value), 1) << i;
    // Values whose type is 0 or below are skipped by the count check.
    if (tval_type(a.value) > 0) {
      EXPECT_EQ(a.value->atom.ref_count, -1) << i; // static values are never counted
    }
  }
  EXPECT_STREQ(fixture_cart.features[3], "p.name");

  utterance *u = utt_create();
  item *s = rel_append(utt_relation_add(u, "Segment"), nullptr);
  itm_put_string(s, "name", "aa");
  itm_put_int(s, "stress", 1);
  EXPECT_FLOAT_EQ(tval_to_float(cart_interpret(s, &fixture_cart)), 1.25f);
  // With the tree's 1.25 the expected duration is 1.25 * 0.03 + 0.11 = 0.1475.
  EXPECT_FLOAT_EQ(cart_segment_duration(s, &fixture_cart, fixture_dur), 1.25f * 0.03f + 0.11f);
  utt_destroy(u);

  lexwriter::DurStatsImage stats(fixture::dur_stats());
  int n = 0;
  // The generated table ends with an entry whose record is null; the loop counts entries up to it
  // and compares each with the run-time entry at the same index.
  for (; fixture_dur[n].record != nullptr; n++) {
    EXPECT_STREQ(fixture_dur[n].record->phone, stats.table()[n].record->phone);
    EXPECT_EQ(fixture_dur[n].record->mean, stats.table()[n].record->mean);
    EXPECT_EQ(fixture_dur[n].record->stddev, stats.table()[n].record->stddev);
  }
  EXPECT_EQ(n, 4);
}

} // namespace
