// Seed inputs of fuzz_xauthority: X authority files for the local display 0
// of the host "host": a cookie alone, an XDM-AUTHORIZATION-1 entry before
// and after the cookie, entries for another display and another host, a
// wildcard entry, and a file cut short within its second entry.
//
//   fuzz_xauthority_seeds DIR
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tavro/testsupport/xauthority_file.h"
#include "tavro/tools/files.h"

int main(int argc, char **argv) {
  using testsupport::kXauthorityCookie;
  using testsupport::kXauthorityLocal;
  using testsupport::xauthority_entry;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_xauthority_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string cookie =
      xauthority_entry(kXauthorityLocal, "host", "0", kXauthorityCookie, std::string(16, 'c'));
  const std::string xdm =
      xauthority_entry(kXauthorityLocal, "host", "0", testsupport::kXauthorityXdm, std::string(16, 'x'));
  try {
    tools::write_file(dir + "/cookie.bin", cookie);
    tools::write_file(dir + "/xdm_first.bin", xdm + cookie);
    tools::write_file(dir + "/xdm_after.bin", cookie + xdm);
    tools::write_file(dir + "/others.bin",
                      xauthority_entry(kXauthorityLocal, "host", "1", kXauthorityCookie, "one") +
                          xauthority_entry(kXauthorityLocal, "other", "0", kXauthorityCookie, "other") +
                          xauthority_entry(testsupport::kXauthorityInternet, std::string("\x7f\0\0\x01", 4),
                                           "0", kXauthorityCookie, "ip"));
    tools::write_file(dir + "/wild.bin",
                      xauthority_entry(testsupport::kXauthorityWild, "", "", kXauthorityCookie, "any"));
    tools::write_file(dir + "/cut_short.bin", cookie + xdm.substr(0, 9));
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "fuzz_xauthority_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
