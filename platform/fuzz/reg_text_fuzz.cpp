// Fuzz target: the registry text reader, and the writer on what it read
// (every value it accepts must come back unchanged through the writer).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../src/reg_text.h"

using namespace platform;

// Round-trips registry text through the reader and the writer, and aborts the fuzz run on any
// difference. Input that fails to parse is skipped. Otherwise the parsed keys are written back out
// after the header line, with each key's name parts joined by backslashes into its path. The
// output is then parsed again and must give the same number of keys, the same names, and every
// value with an equal name, type and data, in order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<regtext::Key> keys;
  RegTextError error;
  if (!regtext::parse(text, keys, error))
    return 0;
  std::string out = std::string(kRegTextHeader) + "\n";
  for (const regtext::Key &k : keys) {
    std::u16string path;
    for (const std::u16string &n : k.names)
      path += (path.empty() ? u"" : u"\\") + n;
    regtext::format_key(k.root, path, out);
    for (const regtext::Value &v : k.values)
      regtext::format_value(v.name, v.type, v.data, out);
  }
  std::vector<regtext::Key> again;
  if (!regtext::parse(out, again, error) || again.size() != keys.size())
    std::abort();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (again[i].names != keys[i].names || again[i].values.size() != keys[i].values.size())
      std::abort();
    for (std::size_t v = 0; v < keys[i].values.size(); ++v) {
      const regtext::Value &a = keys[i].values[v];
      const regtext::Value &b = again[i].values[v];
      if (a.name != b.name || a.type != b.type || a.data != b.data)
        std::abort();
    }
  }
  return 0;
}
