// The command line of tavro-say.
#include "say_options.h"

#include "tavro/core/text.h"
#include "tavro/platform/program.h"
#include "tavro/speak/input_text.h"

namespace speak {

namespace {

// The input types the SDK takes (ASCII case ignored).
bool input_type_known(const std::string &type) {
  // An empty type passes too, and the comparison ignores ASCII case, so "Text/Plain" is accepted.
  return type.empty() || text_icmp(type.c_str(), "text/plain") == 0 ||
         text_icmp(type.c_str(), "application/ssml+xml") == 0;
}

} // namespace

// Fills o in place and returns a message for usage on the first wrong word, else nullopt once
// every check below passes; values o already holds stay unless an option replaces them.
std::optional<std::string> parseSayOptions(const std::vector<std::string> &args, SayOptions &o) {
  bool text_only = false;
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    // A lone "-", an empty word, any word not starting with '-', and every word after "--" are
    // text, joined by single spaces: "hello" "world" gives "hello world".
    if (text_only || a == "-" || a.empty() || a[0] != '-') {
      o.text += (o.have_text ? " " : "") + a;
      o.have_text = true;
      continue;
    }
    // Each --pls appends a new empty entry to lexicons and points value at it, so repeated --pls
    // keep every lexicon in order.
    std::string *value = a == "--voice"        ? &o.library
                         : a == "--vox"        ? &o.vox
                         : a == "--out"        ? &o.out
                         : a == "--encoding"   ? &o.encoding
                         : a == "--input-type" ? &o.input_type
                         : a == "--ssml"       ? &o.ssml
                         : a == "--pls"        ? &o.lexicons.emplace_back()
                                               : nullptr;
    if (value != nullptr) {
      if (i + 1 >= args.size())
        return a + " needs a value";
      // The output, the document and a lexicon are files an empty word
      // cannot name (an empty library or unit database is the engine's to
      // refuse).
      if (args[i + 1].empty() && (value == &o.out || value == &o.ssml || a == "--pls"))
        return a + ": " + platform::kEmptyWord;
      *value = args[++i];
      // Records that --vox was given even with an empty value, so that path is used instead of the
      // default.
      o.have_vox = o.have_vox || value == &o.vox;
    } else if (a == "--") {
      text_only = true;
    } else if (a == "--events") {
      o.events = true;
    } else if (a == "--replace-invalid") {
      o.replace_invalid = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else {
      return "unknown option " + a;
    }
  }
  // Help and version skip the checks, so "--help" works without --out or --voice.
  if (o.help || o.version)
    return std::nullopt;
  if (!input_encoding_supported(o.encoding))
    return "--encoding needs an encoding tavro-say knows (see --help), not \"" + o.encoding + "\"";
  if (!input_type_known(o.input_type))
    return "--input-type needs text/plain, application/ssml+xml or an empty value, not \"" + o.input_type +
           "\"";
  // A document comes from one place only.
  if (!o.ssml.empty() && o.have_text)
    return "give the text either as arguments or with --ssml";
  // An empty value for --out was refused above, so empty here means --out never came.
  if (o.out.empty())
    return "give --out FILE or --out -";
  if (o.library.empty())
    return "give --voice LIBRARY";
  return std::nullopt;
}

} // namespace speak
