// Fuzz target of the unit database reader: the input is written to a file,
// opened as a database and every unit it indexes (up to a limit) is decoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "tavro/core/pitchmarks.h"
#include "tavro/core/voxdb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string path = "/tmp/voxdb_fuzz_" + std::to_string(getpid()) + ".vox";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  voxdb *db = voxdb_open(path.c_str());
  VoxStream *stream = voxdb_stream_open(db);
  if (stream != nullptr) {
    int units = db->index_size > 0 ? db->index_size / 8 : 4;
    for (int u = 0; u < units && u < 64; ++u)
      track_free(voxdb_read_unit(stream, u));
  }
  voxdb_stream_close(stream);
  voxdb_close(db);
  return 0;
}
