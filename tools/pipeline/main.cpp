// tavro_pipeline: runs text (or phone strings) through the module pipeline
// with the core's small test voice and prints the relations, the
// full-context label of every segment and its X-SAMPA text.
//
//   tavro_pipeline [--phones] [--pause-base-len SECONDS] [TEXT...]
//
// Without TEXT the standard input is read. Exit status 0, or 1 when the
// arguments are wrong or the pipeline gives no utterance.
#include <cstdio>
#include <cstring>
#include <string>

#include "tavro/core/features.h"
#include "tavro/core/pipeline.h"
#include "tavro/platform/file.h"
#include "tavro/platform/numbers.h"
#include "tavro/testvoice/test_voice.h"

namespace {

int usage() {
  std::fputs("usage: tavro_pipeline [--phones] [--pause-base-len SECONDS] [TEXT...]\n", stderr);
  return 1;
}

std::string read_all(platform::File *in) {
  std::string text;
  char buf[4096];
  for (std::int64_t n; (n = platform::file_read(in, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  return text;
}

} // namespace

int main(int argc, char **argv) {
  bool phones = false;
  bool pause_set = false;
  double pause_base_len = 0.0;
  std::string text;
  bool have_text = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--phones") == 0) {
      phones = true;
    } else if (std::strcmp(argv[i], "--pause-base-len") == 0) {
      if (i + 1 >= argc || !platform::parse_double(argv[++i], pause_base_len))
        return usage();
      pause_set = true;
    } else if (std::strncmp(argv[i], "--", 2) == 0) {
      return usage();
    } else {
      if (have_text)
        text += ' ';
      text += argv[i];
      have_text = true;
    }
  }
  if (!have_text)
    text = read_all(platform::file_stdin());

  voice *v = test_voice_create();
  if (pause_set)
    feats_put_float(v->feats, "pause_base_len", static_cast<float>(pause_base_len));
  utterance *u = phones ? utt_from_phones(text.c_str(), v) : utt_from_text(text.c_str(), v);
  int status = 1;
  if (u != nullptr) {
    pipeline_report(platform::file_stdout(), u);
    utt_destroy(u);
    status = 0;
  } else {
    std::fputs("tavro_pipeline: the pipeline gave no utterance\n", stderr);
  }
  test_voice_free(v);
  return status;
}
