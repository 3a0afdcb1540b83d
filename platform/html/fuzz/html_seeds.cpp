// Writes the page kit's large fuzz seeds into the folder given: markup
// nested 100 000 levels deep, tags never closed, and a 10 MB attribute.
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string repeat(const std::string &piece, int n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (int i = 0; i < n; ++i)
    out += piece;
  return out;
}

bool write(const std::string &folder, const char *name, const std::string &bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  std::string folder = argv[1];
  bool ok = write(folder, "nested_100000", repeat("<div>", 100000) + "deep" + repeat("</div>", 100000)) &&
            write(folder, "unclosed_tags", repeat("<div><span><table><tr><td><b><i><p><ul><li>x", 2000)) &&
            write(folder, "attribute_10mb", "<div title=\"" + std::string(10 << 20, 'a') + "\">x</div>");
  return ok ? 0 : 1;
}
