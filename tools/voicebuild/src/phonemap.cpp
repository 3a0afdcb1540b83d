// Mapping dictionary phones into "x-tavro-us".
#include "phonemap.h"

#include <set>

#include "cmudict.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace voicebuild {

namespace {

// The stress field also gives the phone's kind: a negative value is how the rest of the file tells
// a consonant from a vowel.
struct DictPhone {
  std::string base; // upper-case name without digit
  int stress = -1;  // -1 for a consonant
};

// A dictionary vowel's last character is its stress digit, which is cut from the name and kept as
// a number; any other phone keeps its whole name with stress -1.
DictPhone split(const std::string &p) {
  if (is_dict_vowel(p))
    return {p.substr(0, p.size() - 1), static_cast<int>(platform::digit_value(p.back()))};
  return {p, -1};
}

// Unlike end_or_consonant, a position past the end does not count here, so the syllabic and dark-l
// rules only fire when a real consonant neighbour exists.
bool is_consonant(const std::vector<DictPhone> &ps, std::size_t i) {
  return i < ps.size() && ps[i].stress < 0;
}

// True when position i is past the end or holds a consonant.
bool end_or_consonant(const std::vector<DictPhone> &ps, std::size_t i) {
  return i >= ps.size() || ps[i].stress < 0;
}

std::string with_stress(const std::string &name, int stress) {
  // Stress 0 adds no digit, so ("eax", 0) gives "eax" and ("eax", 1) gives "eax1".
  return stress > 0 ? name + static_cast<char>('0' + stress) : name;
}

// The r-coloured vowel that a vowel before a non-prevocalic R becomes, or "".
std::string r_coloured(const std::string &vowel) {
  if (vowel == "EH")
    return "eax";
  if (vowel == "IH" || vowel == "IY")
    return "iax";
  if (vowel == "UH" || vowel == "UW")
    return "uax";
  return "";
}

// The syllabic phone for AH0 between prev and next, or "".
std::string syllabic(const std::string &prev, const std::string &next) {
  static const std::set<std::string> kNotBeforeL = {"R", "L", "W", "Y", "HH"};
  static const std::set<std::string> kBeforeN = {"T",  "D",  "S",  "Z",  "SH", "ZH",
                                                 "CH", "JH", "TH", "DH", "F",  "V"};
  static const std::set<std::string> kBeforeM = {"S", "Z", "TH", "DH"};
  if (next == "L" && kNotBeforeL.count(prev) == 0)
    return "lx";
  if (next == "N" && kBeforeN.count(prev) != 0)
    return "nx";
  if (next == "M" && kBeforeM.count(prev) != 0)
    return "mx";
  return "";
}

} // namespace

std::string strip_stress(const std::string &phone) {
  if (!phone.empty() && phone.back() >= '0' && phone.back() <= '3')
    return phone.substr(0, phone.size() - 1);
  return phone;
}

bool is_stress_bearing(const std::string &p) {
  static const std::set<std::string> kVowels = {"aa", "ae",  "ah", "ao", "aw", "ax", "ay",  "eax", "eh", "er",
                                                "ey", "iax", "ih", "iy", "ow", "oy", "uax", "uh",  "uw"};
  return kVowels.count(p) != 0;
}

std::vector<std::string> map_pronunciation(const std::vector<std::string> &dict_phones) {
  std::vector<DictPhone> ps;
  for (const std::string &p : dict_phones)
    ps.push_back(split(p));
  std::vector<std::string> out;
  bool after_vowel = false; // the last phone written is a vowel sound
  for (std::size_t i = 0; i < ps.size(); i++) {
    const DictPhone &p = ps[i];
    if (p.stress >= 0) {
      std::string rc = r_coloured(p.base);
      // THERE, DH EH1 R: EH has the form "eax", R follows, and position i + 2 is past the end, so
      // "eax1" is written and i++ steps over the R.
      if (!rc.empty() && i + 1 < ps.size() && ps[i + 1].base == "R" && end_or_consonant(ps, i + 2)) {
        out.push_back(with_stress(rc, p.stress));
        after_vowel = true;
        i++;
        continue;
      }
      // TABLE, T EY1 B AH0 L: the AH0 has B before it and L after it, with nothing after L, and B
      // is not barred before L, so one "lx" replaces both AH0 and L.
      if (p.base == "AH" && p.stress == 0 && i > 0 && is_consonant(ps, i - 1) && is_consonant(ps, i + 1) &&
          end_or_consonant(ps, i + 2)) {
        std::string s = syllabic(ps[i - 1].base, ps[i + 1].base);
        if (!s.empty()) {
          out.push_back(s);
          // A syllabic consonant is no vowel sound, so an L right after it is not darkened.
          after_vowel = false;
          i++;
          continue;
        }
      }
      // ER1 gives "er1" and an unstressed ER gives "er", since only AH0 is renamed.
      out.push_back(
          p.base == "AH" && p.stress == 0 ? "ax" : with_stress(platform::ascii_lower_copy(p.base), p.stress));
      after_vowel = true;
      continue;
    }
    // HELP, HH EH1 L P: the flag is set after "eh1" and P follows, so L is "ll"; a word-final L
    // fails the i + 1 test and stays "l".
    if (p.base == "L" && after_vowel && i + 1 < ps.size() && is_consonant(ps, i + 1))
      out.push_back("ll");
    else if (p.base == "Y")
      out.push_back("j");
    else
      out.push_back(platform::ascii_lower_copy(p.base));
    after_vowel = false;
  }
  return out;
}

} // namespace voicebuild
