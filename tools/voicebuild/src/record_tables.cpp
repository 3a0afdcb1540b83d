// Diphone tables and their generated source.
#include "record_tables.h"

#include <cstring>
#include <stdexcept>

#include "tavro/lexwriter/cart_writer.h"
#include "tavro/lexwriter/lexicon_writer.h"
#include "tavro/lexwriter/source_writer.h"

namespace voicebuild {

namespace {

// Copies the raw bytes of v into b at byte offset at, in host byte order; the caller must keep at
// + sizeof v within b.size().
template <typename T> void put(std::vector<std::uint8_t> &b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Reads back a value stored by put; memcpy avoids any alignment requirement on the byte buffer.
template <typename T> T get(const std::vector<std::uint8_t> &b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

} // namespace

// Seeds codes_ from texts already in the value table, so existing codes keep their numbers and new
// texts are appended after them.
DescriptorPacker::DescriptorPacker(DiphoneTables &tables) : t_(tables) {
  for (std::size_t i = 0; i < t_.values.size(); i++)
    codes_[t_.values[i]] = static_cast<std::uint8_t>(i);
}

std::uint8_t DescriptorPacker::code(const char *text) {
  // A null text is stored as the text "0", so every missing context field shares one code.
  std::string s = text == nullptr ? "0" : text;
  auto it = codes_.find(s);
  if (it != codes_.end())
    return it->second;
  // Codes are single bytes, so the table can name at most 256 texts (codes 0 to 255).
  if (t_.values.size() >= 256)
    throw std::runtime_error("more than 256 texts in the descriptors' value table");
  t_.values.push_back(s);
  // The new code is the new text's index: with three texts already in the table, the fourth gets
  // code 3.
  return codes_[s] = static_cast<std::uint8_t>(t_.values.size() - 1);
}

// Identical byte sequences are stored once; the return value is the byte offset of the sequence
// within packed.
std::uint32_t DescriptorPacker::part(const std::vector<std::uint8_t> &bytes) {
  auto it = parts_.find(bytes);
  if (it != parts_.end())
    return it->second;
  // The offset is the size of packed before the append, where the first byte of this part will
  // land.
  auto at = static_cast<std::uint32_t>(t_.packed.size());
  t_.packed.insert(t_.packed.end(), bytes.begin(), bytes.end());
  parts_[bytes] = at;
  return at;
}

int DescriptorPacker::add(const UnitDescriptor &r, const Acoustics &a) {
  // Part 1 is 7 bytes, part 2 is 15, part 3 is 8 and part 4 is 9; unpack_descriptor reads them
  // back at the same positions.
  std::vector<std::uint8_t> p1{code(r.phone_pp), code(r.phone_p), code(r.phone),    code(r.phone_n),
                               code(r.phone_nn), r.pos_in_syl,    r.pos_in_syl_back};
  std::vector<std::uint8_t> p2{r.prev_syl_stress,
                               r.prev_syl_num_phones,
                               r.syl_stress,
                               r.syl_num_phones,
                               r.syl_pos_in_word,
                               r.syl_pos_in_word_back,
                               r.syl_in,
                               r.syl_out,
                               r.ssyl_in,
                               r.ssyl_out,
                               r.ssyl_from,
                               r.ssyl_to,
                               code(r.syl_vowel),
                               r.next_syl_stress,
                               r.next_syl_num_phones};
  std::vector<std::uint8_t> p3{code(r.prev_word_gpos), r.prev_word_num_syls, code(r.word_gpos),
                               r.word_num_syls,        r.word_pos_in_phrase, r.word_pos_in_phrase_back,
                               code(r.next_word_gpos), r.next_word_num_syls};
  std::vector<std::uint8_t> p4{r.prev_phrase_num_syls, r.prev_phrase_num_words, r.phrase_num_syls,
                               r.phrase_num_words,     r.phrase_pos_in_utt,     r.phrase_pos_in_utt_back,
                               code(r.phrase_endtone), r.next_phrase_num_syls,  r.next_phrase_num_words};
  // Layout of the 44 bytes: 0 duration (float), 4 to 19 the four part offsets (uint32 each), 20 to
  // 27 the four 16-bit acoustic values, 28 to 43 the 16 spectral bytes.
  std::vector<std::uint8_t> d(kDescriptorSize, 0);
  put(d, 0, r.duration);
  put(d, 4, part(p1));
  put(d, 8, part(p2));
  put(d, 12, part(p3));
  put(d, 16, part(p4));
  put(d, 20, a.a);
  put(d, 22, a.b);
  put(d, 24, a.c);
  put(d, 26, a.d);
  std::memcpy(d.data() + 28, a.spectral.data(), 16);
  t_.descriptors.insert(t_.descriptors.end(), d.begin(), d.end());
  // The index is the descriptor count minus one: after the third add, 132 bytes / 44 - 1 = 2.
  return static_cast<int>(t_.descriptors.size() / kDescriptorSize) - 1;
}

float descriptor_duration(const DiphoneTables &t, int index) {
  // No bounds check: index must name a descriptor already added.
  return get<float>(t.descriptors, static_cast<std::size_t>(index) * kDescriptorSize);
}

Acoustics descriptor_acoustics(const DiphoneTables &t, int index) {
  std::size_t at = static_cast<std::size_t>(index) * kDescriptorSize;
  Acoustics a;
  a.a = get<std::int16_t>(t.descriptors, at + 20);
  a.b = get<std::uint16_t>(t.descriptors, at + 22);
  a.c = get<std::int16_t>(t.descriptors, at + 24);
  a.d = get<std::int16_t>(t.descriptors, at + 26);
  std::memcpy(a.spectral.data(), t.descriptors.data() + at + 28, 16);
  return a;
}

UnitDescriptor unpack_descriptor(const DiphoneTables &t, int index) {
  std::size_t at = static_cast<std::size_t>(index) * kDescriptorSize;
  UnitDescriptor r{};
  r.duration = get<float>(t.descriptors, at);
  // values.at throws std::out_of_range for a code past the value table instead of reading beyond
  // it.
  auto text = [&](std::uint8_t c) { return t.values.at(c).c_str(); };
  // Each part pointer is packed's start plus the offset stored in the descriptor.
  const std::uint8_t *p1 = t.packed.data() + get<std::uint32_t>(t.descriptors, at + 4);
  const std::uint8_t *p2 = t.packed.data() + get<std::uint32_t>(t.descriptors, at + 8);
  const std::uint8_t *p3 = t.packed.data() + get<std::uint32_t>(t.descriptors, at + 12);
  const std::uint8_t *p4 = t.packed.data() + get<std::uint32_t>(t.descriptors, at + 16);
  r.phone_pp = text(p1[0]);
  r.phone_p = text(p1[1]);
  r.phone = text(p1[2]);
  r.phone_n = text(p1[3]);
  r.phone_nn = text(p1[4]);
  r.pos_in_syl = p1[5];
  r.pos_in_syl_back = p1[6];
  // Part 2's first 12 bytes go to these fields in the order add wrote them; bytes 12 to 14 follow
  // separately because byte 12 is a text code.
  std::uint8_t *syl[12] = {&r.prev_syl_stress, &r.prev_syl_num_phones,
                           &r.syl_stress,      &r.syl_num_phones,
                           &r.syl_pos_in_word, &r.syl_pos_in_word_back,
                           &r.syl_in,          &r.syl_out,
                           &r.ssyl_in,         &r.ssyl_out,
                           &r.ssyl_from,       &r.ssyl_to};
  for (int i = 0; i < 12; i++)
    *syl[i] = p2[i];
  r.syl_vowel = text(p2[12]);
  r.next_syl_stress = p2[13];
  r.next_syl_num_phones = p2[14];
  r.prev_word_gpos = text(p3[0]);
  r.prev_word_num_syls = p3[1];
  r.word_gpos = text(p3[2]);
  r.word_num_syls = p3[3];
  r.word_pos_in_phrase = p3[4];
  r.word_pos_in_phrase_back = p3[5];
  r.next_word_gpos = text(p3[6]);
  r.next_word_num_syls = p3[7];
  std::uint8_t *phrase[6] = {&r.prev_phrase_num_syls, &r.prev_phrase_num_words, &r.phrase_num_syls,
                             &r.phrase_num_words,     &r.phrase_pos_in_utt,     &r.phrase_pos_in_utt_back};
  for (int i = 0; i < 6; i++)
    *phrase[i] = p4[i];
  r.phrase_endtone = text(p4[6]);
  r.next_phrase_num_syls = p4[7];
  r.next_phrase_num_words = p4[8];
  return r;
}

void write_diphone_source(std::ostream &out, const DiphoneTables &t) {
  // Each of the three tables must hold at least one entry for the generated arrays.
  if (t.rows.empty() || t.descriptors.empty() || t.values.empty())
    throw std::runtime_error("the diphone tables are empty");
  out << "extern const std::int32_t brena_dp_identifier = " << t.identifier << ";\n";
  out << "extern const std::int32_t brena_dp_count = " << t.rows.size() << ";\n";
  lexwriter::write_byte_array(out, "extern const unsigned char brena_dp_descriptors[]", t.descriptors.data(),
                              t.descriptors.size());
  std::vector<std::uint8_t> packed = t.packed;
  // A single zero byte keeps the generated packed array from having zero length.
  if (packed.empty())
    packed.push_back(0);
  lexwriter::write_byte_array(out, "extern const unsigned char brena_dp_packed[]", packed.data(),
                              packed.size());
  lexwriter::write_string_array(out, "extern const char *const brena_dp_values[]", t.values, true);
  out << "static const brena_dp_candidate brena_dp_candidates[] = {\n";
  std::size_t total = 0;
  for (const DiphoneRow &r : t.rows) {
    for (const DiphoneCandidate &c : r.candidates) {
      // The engine's candidate holds the descriptor's byte offset, not its index: descriptor 3 is
      // written as 132.
      out << "{" << c.unit << "," << static_cast<long>(c.descriptor) * kDescriptorSize << "},";
      // Breaks the line after every 8 candidates.
      if (++total % 8 == 0)
        out << "\n";
    }
  }
  // One zero entry keeps the candidate array from being empty when no row has candidates.
  if (total == 0)
    out << "{0,0},";
  out << "};\n";
  out << "extern const brena_dp_row brena_dp_rows[] = {\n";
  // Candidates were written row after row, so each row points at the running total: rows of 2 and
  // 3 candidates point at +0 and +2.
  std::size_t at = 0;
  for (const DiphoneRow &r : t.rows) {
    out << "    {" << lexwriter::c_string_literal(r.name) << ", " << r.candidates.size()
        << ", brena_dp_candidates + " << at << "},\n";
    at += r.candidates.size();
  }
  out << "};\n";
}

void write_placeholder_source(std::ostream &out, std::int32_t identifier) {
  DiphoneTables t;
  t.identifier = identifier;
  DescriptorPacker packer(t);
  // With every context text null, the value table becomes "0" (code 0) then "pau" (code 1).
  UnitDescriptor pause{};
  pause.phone = "pau";
  packer.add(pause, {});
  // The second identical descriptor reuses all four stored parts, so packed grows only by the
  // first one.
  packer.add(pause, {});
  // One row whose single candidate is unit 0 with descriptor 0.
  t.rows.push_back({"pau-pau", {{0, 0}}});
  write_diphone_source(out, t);
  // A tree of one leaf predicting 0 for every input.
  lexwriter::write_cart_source(
      out, lexwriter::compile_cart(lexwriter::CartNode::leaf(lexwriter::CartValue::of(0.0f))),
      "brena_dur_cart");
  lexwriter::write_dur_stats_source(out, {{"pau", 0.08f, 0.02f}}, "brena_dur_stats");
  write_empty_voxlex_source(out);
}

void write_empty_voxlex_source(std::ostream &out) {
  // Built from no entries.
  lexwriter::write_lexicon_source(out, lexwriter::compile_lexicon({}, {}), "brena_voxlex");
}

} // namespace voicebuild
