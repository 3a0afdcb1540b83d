// The SSML reader's entry points. This build reads no SSML: a session given
// SSML (or text with markup, when the type is detected) fails, and an SSML
// fragment of a lexicon rule is reported and left out, so markup is never
// spoken as text.
#include "docin.h"

namespace {

int refuse() {
  err_set_message(ERR_FORMAT, "SSML input is not supported yet");
  return kSsmlUnsupported;
}

} // namespace

int ssml_read(DocumentInput * /*d*/, const OffsetText * /*source*/, int /*lenient*/, int /*rewrite*/) {
  return refuse();
}

int ssml_read_subdocument(DocumentInput * /*d*/, const OffsetText * /*source*/, int /*lenient*/) {
  return refuse();
}
