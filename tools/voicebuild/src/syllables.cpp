// The build's syllabification is the voice's own: its syllable-boundary hook
// (brena_syllables).
#include "syllables.h"

#include "tavro/brena/syllables.h"
#include "tavro/core/val.h"

namespace voicebuild {

std::vector<std::string> syllabify(const std::vector<std::string> &phones) {
  val *list = nullptr;
  for (auto it = phones.rbegin(); it != phones.rend(); ++it)
    list = tval_pair(tval_from_string(it->c_str()), list);
  list = enus_syl_boundaries(list);
  std::vector<std::string> out;
  for (const val *p = list; p != nullptr; p = p->pair.tail)
    out.push_back(tval_to_string(p->pair.head));
  tval_release(list);
  return out;
}

} // namespace voicebuild
