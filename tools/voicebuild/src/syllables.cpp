// The voice's syllabification, over phone lists held as texts.
#include "syllables.h"

#include <cstring>
#include <iterator>
#include <list>

namespace voicebuild {

namespace {

using Phones = std::list<std::string>;
using Pos = Phones::iterator;

bool is_syllabic(const std::string &p) {
  if (p.empty())
    return false;
  if (std::strchr("aeiou", p[0]) != nullptr)
    return true;
  return std::strchr("lmn", p[0]) != nullptr && p.size() > 1 && p[1] == 'x';
}

int sonority(const std::string &p) {
  if (is_syllabic(p) || p == "pau")
    return 5;
  if (p.empty())
    return 1;
  if (std::strchr("wylr", p[0]) != nullptr)
    return 4;
  if (std::strchr("nm", p[0]) != nullptr)
    return 3;
  if (std::strchr("bdgjlmnnnrvwyz", p[0]) != nullptr)
    return 2;
  return 1;
}

struct SplitRow {
  const char *phones[5];
  int split;
};

// Sequences matched from the current phone on: 1 puts a boundary after the
// first phone, 0 puts none.
const SplitRow kSplitRows[] = {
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

bool begins_with_vowel_letter(const std::string &p) {
  return !p.empty() && std::strchr("aeiou", p[0]) != nullptr;
}

// 1 when a boundary belongs after x, else 0.
int split_here(const Phones &list, Pos x) {
  for (const SplitRow &row : kSplitRows) {
    Pos at = x;
    bool match = true;
    for (int k = 0; k < 5 && row.phones[k] != nullptr; k++, ++at) {
      if (at == list.end() || *at != row.phones[k]) {
        match = false;
        break;
      }
    }
    if (match)
      return row.split;
  }
  Pos y = std::next(x);
  Pos z = std::next(y);
  static const std::string kNone;
  const std::string &zs = z == list.end() ? kNone : *z;
  if (is_syllabic(*x) && begins_with_vowel_letter(zs) && (*y == "t" || *y == "z" || *y == "l"))
    return 0;
  if (*x == "ax0" && begins_with_vowel_letter(zs) && *y == "r")
    return 0;
  if (is_syllabic(zs))
    return 1;
  if (zs == "r" && !y->empty() && std::strchr("bpdtgkfv", (*y)[0]) != nullptr)
    return 1;
  if (zs == "j")
    return 1;
  if (*y == "k" && zs == "w")
    return 1;
  if (*y == "b" && zs == "ll")
    return 1;
  return sonority(*x) <= sonority(*y) && sonority(*y) <= sonority(zs) ? 1 : 0;
}

// True when a syllabic phone follows p before the next "-" or the end.
bool syllabic_follows(const Phones &list, Pos p) {
  for (Pos q = std::next(p); q != list.end() && *q != "-"; ++q) {
    if (is_syllabic(*q))
      return true;
  }
  return false;
}

} // namespace

std::vector<std::string> syllabify(const std::vector<std::string> &phones) {
  Phones list(phones.begin(), phones.end());
  bool have_vowel = false;
  for (Pos x = list.begin(); x != list.end() && std::next(x) != list.end(); ++x) {
    if (is_syllabic(*x))
      have_vowel = true;
    else if (*x == "-")
      have_vowel = false;
    Pos y = std::next(x);
    bool insert = false;
    if (*y == "pau")
      insert = true;
    else if (!syllabic_follows(list, x) || !have_vowel)
      insert = false;
    else if (is_syllabic(*y))
      insert = true;
    else
      insert = std::next(y) != list.end() && split_here(list, x) == 1;
    if (!insert)
      continue;
    x = list.insert(y, "-");
    have_vowel = false;
  }
  return {list.begin(), list.end()};
}

} // namespace voicebuild
