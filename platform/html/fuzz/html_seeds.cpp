// Writes the page kit's large fuzz seeds into the folder given: markup
// nested 100 000 levels deep, tags never closed, a 10 MB attribute, and the
// program's own page with its style sheets (when the build names its
// folder: TAVRO_MAIN_WINDOW_PAGE_DIR).
#include <fstream>
#include <iostream>
#include <string>

#include "tavro/testsupport/files.h"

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

// The main window's page as it loads, and again with both of its style
// sheets in the page itself (the fuzz host serves other sheets).
bool writeMainWindowPage(const std::string &folder) {
#ifdef TAVRO_MAIN_WINDOW_PAGE_DIR
  std::string dir = TAVRO_MAIN_WINDOW_PAGE_DIR;
  std::string page = testsupport::read_file(dir + "/PilothubForm.html");
  std::string screen = testsupport::read_file(dir + "/PilothubScreen.css");
  std::string contrast = testsupport::read_file(dir + "/PilothubContrast.css");
  if (page.empty() || screen.empty() || contrast.empty())
    return false;
  std::string inlined = page;
  std::size_t head = inlined.find("</head>");
  if (head == std::string::npos)
    return false;
  inlined.insert(head, "<style media=\"screen\">" + screen + "</style><style media=\"contrast-screen\">" +
                           contrast + "</style>");
  return write(folder, "main_window_page", page) && write(folder, "main_window_page_styled", inlined);
#else
  (void)folder;
  return true;
#endif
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
            write(folder, "attribute_10mb", "<div title=\"" + std::string(10 << 20, 'a') + "\">x</div>") &&
            writeMainWindowPage(folder);
  return ok ? 0 : 1;
}
