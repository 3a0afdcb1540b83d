// Syllable boundaries of the US English voice: a walk over the phone list
// that places "-" before each vowel, with a table of exceptions and a
// sonority rule deciding where consonant clusters between vowels split.
#include <cstring>

#include "tavro/brena/syllables.h"
#include "tavro/core/phoneset.h"

namespace {

// Phone sequences (matched from the current phone on) and whether a
// boundary goes after their first phone.
struct SplitException {
  // Phones are compared in order; the first null ends the row, so a row holds two to four phones.
  const char *phones[4]; // unused places are null
  // Returned by enus_split_here as it is: 1 puts a boundary between the row's first and second
  // phone, 0 keeps them in one syllable.
  int split;
};

// The first matching row wins. Longer rows come before their shorter prefixes, so "n d ax r" gives
// 1 before "n d ax" can give 0.
constexpr SplitException kSplitExceptions[] = {
    {{"ae1", "s", "t", "ax"}, 1}, {{"ae1", "t", "ax"}, 1},      {{"ah1", "t", "ax", "r"}, 1},
    {{"ao1", "t", "ax", "r"}, 1}, {{"ax", "l", "ey2"}, 1},      {{"ax", "n", "ay"}, 0},
    {{"ax", "n", "ay2"}, 0},      {{"ax", "n", "ih"}, 0},       {{"ax", "r", "ey", "t"}, 1},
    {{"ax", "r", "ey2"}, 1},      {{"ax", "r", "iy"}, 1},       {{"ax", "s", "ax"}, 0},
    {{"ax", "t", "iy"}, 1},       {{"eh1", "s", "ax"}, 0},      {{"ey2", "k", "ax"}, 0},
    {{"ih", "s", "t", "r"}, 1},   {{"ih1", "t", "ax", "r"}, 1}, {{"ih2", "s", "ih", "n"}, 0},
    {{"k", "s", "ax"}, 0},        {{"k", "sh", "nx"}, 0},       {{"k", "t", "ax", "r"}, 1},
    {{"k", "t", "ax"}, 0},        {{"k", "t", "ih"}, 0},        {{"ll", "d", "ax"}, 0},
    {{"n", "d", "ax", "r"}, 1},   {{"n", "d", "ax"}, 0},        {{"n", "d", "ih"}, 0},
    {{"n", "s", "ax"}, 0},        {{"n", "s", "t", "r"}, 1},    {{"n", "t", "ax", "r"}, 1},
    {{"n", "t", "ax"}, 0},        {{"n", "t", "ih"}, 0},        {{"ng", "k", "ih"}, 0},
    {{"r", "d", "ax"}, 0},        {{"r", "k", "ax"}, 0},        {{"r", "t", "ax", "r"}, 1},
    {{"r", "t", "ax"}, 0},        {{"r", "t", "ih"}, 0},        {{"s", "t", "ax"}, 0},
    {{"s", "t", "ih"}, 0},
};
// Keeps the row count fixed when rows are edited.
static_assert(sizeof kSplitExceptions / sizeof kSplitExceptions[0] == 40);

// Null past the end of the list or when the list cell holds no value.
const char *phone_at(const val *pos) {
  if (pos == nullptr || tval_head(pos) == nullptr)
    return nullptr;
  return tval_to_string(tval_head(pos));
}

// The phone at pos, or "" past the end of the list.
const char *name_at(const val *pos) {
  const char *p = phone_at(pos);
  return p != nullptr ? p : "";
}

// Only the first letter counts, so "ng" matches "n". An empty phone matches nothing.
bool starts_with_one_of(const char *phone, const char *set) {
  return phone[0] != '\0' && std::strchr(set, phone[0]) != nullptr;
}

// The earliest test that passes decides the class. For example, "ax" or "pau" gives 5, "r" gives
// 4, "ng" gives 3, "d" gives 2 and "s" gives 1.
int sonority_class(const char *phone) {
  if (enus_is_syllabic(phone) || std::strcmp(phone, "pau") == 0)
    return 5;
  if (starts_with_one_of(phone, "wylr"))
    return 4;
  if (starts_with_one_of(phone, "nm"))
    return 3;
  if (starts_with_one_of(phone, "bdgjlmnnnrvwyz"))
    return 2;
  return 1;
}

// The first exception row that equals the phones from pos on, or null.
const SplitException *find_exception(const val *pos) {
  for (const SplitException &row : kSplitExceptions) {
    const val *p = pos;
    bool equal = true;
    for (const char *phone : row.phones) {
      if (phone == nullptr)
        break;
      // A list that ends before the row does also fails the row.
      const char *here = phone_at(p);
      if (here == nullptr || std::strcmp(here, phone) != 0) {
        equal = false;
        break;
      }
      p = tval_tail(p);
    }
    if (equal)
      return &row;
  }
  return nullptr;
}

// A syllabic phone from pos up to the next "-" or the end.
bool syllable_follows(const val *pos) {
  // A "-" met before any syllabic phone means the syllable already has a boundary ahead.
  for (const val *p = pos; p != nullptr; p = tval_tail(p)) {
    const char *phone = name_at(p);
    if (std::strcmp(phone, "-") == 0)
      return false;
    if (enus_is_syllabic(phone))
      return true;
  }
  return false;
}

} // namespace

// True for any phone starting with a vowel letter, and for "l", "m" or "n" followed by "x", such
// as "lx". Plain "l" is false.
bool enus_is_syllabic(const char *phone) {
  if (phone == nullptr || phone[0] == '\0')
    return false;
  if (std::strchr("aeiou", phone[0]) != nullptr)
    return true;
  return std::strchr("lmn", phone[0]) != nullptr && phone[1] == 'x';
}

// x is the phone at pos, y the next and z the one after, each "" past the end. The result is -1 at
// the end of the list, else 1 to split between x and y and 0 to keep them together.
int enus_split_here(const val *pos) {
  if (phone_at(pos) == nullptr)
    return -1;
  if (const SplitException *row = find_exception(pos))
    return row->split;
  const char *x = name_at(pos);
  const val *ypos = tval_tail(pos);
  const char *y = name_at(ypos);
  // The tail of a null list is not taken.
  const char *z = ypos != nullptr ? name_at(tval_tail(ypos)) : "";
  bool z_vowel_letter = starts_with_one_of(z, "aeiou");
  if (enus_is_syllabic(x) && z_vowel_letter &&
      (std::strcmp(y, "t") == 0 || std::strcmp(y, "z") == 0 || std::strcmp(y, "l") == 0))
    return 0;
  if (std::strcmp(x, "ax0") == 0 && z_vowel_letter && std::strcmp(y, "r") == 0)
    return 0;
  // A single consonant before a vowel starts the next syllable.
  if (enus_is_syllabic(z))
    return 1;
  if (std::strcmp(z, "r") == 0 && starts_with_one_of(y, "bpdtgkfv"))
    return 1;
  if (std::strcmp(z, "j") == 0)
    return 1;
  if (std::strcmp(y, "k") == 0 && std::strcmp(z, "w") == 0)
    return 1;
  if (std::strcmp(y, "b") == 0 && std::strcmp(z, "ll") == 0)
    return 1;
  // Splits when sonority does not fall from x through y to z. For "s t r" the classes are 1, 1, 4,
  // which gives 1. For "n s t" they are 3, 1, 1, which gives 0.
  return sonority_class(x) <= sonority_class(y) && sonority_class(y) <= sonority_class(z) ? 1 : 0;
}

val *enus_syl_boundaries(val *phones) {
  if (phones == nullptr)
    return nullptr;
  // No boundary goes in until the current syllable has a syllabic phone.
  bool have_vowel = false; // the remembered last vowel of the syllable
  val *x = phones;
  // Stops at the last phone, so no boundary is ever placed after it.
  while (x != nullptr && tval_tail(x) != nullptr) {
    const char *here = name_at(x);
    if (enus_is_syllabic(here))
      have_vowel = true;
    else if (std::strcmp(here, "-") == 0)
      have_vowel = false;
    val *y = tval_tail(x);
    bool split = false;
    // A boundary always goes before "pau", even when no vowel has been seen.
    if (std::strcmp(name_at(y), "pau") == 0)
      split = true;
    else if (!syllable_follows(y) || !have_vowel)
      split = false;
    else if (enus_is_syllabic(name_at(y)))
      split = true;
    else
      split = tval_tail(y) != nullptr && enus_split_here(x) == 1;
    if (!split) {
      x = y;
      continue;
    }
    // A new syllable begins after the boundary, so the vowel flag is cleared next.
    x = tval_tail(phlist_insert_boundary(x));
    have_vowel = false;
  }
  // The list is changed in place and returned.
  return phones;
}
