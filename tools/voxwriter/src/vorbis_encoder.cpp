// Encoding of units with libvorbis: one set of headers, then every unit as
// a stream of its own so that each decodes without the others.
#include "vorbis_encoder.h"

#include <vorbis/vorbisenc.h>

#include <cstdlib>
#include <cstring>

struct voxwriter_encoder {
  vorbis_info info;
  unsigned char *headers[3];
  long header_sizes[3];
};

namespace {

// A dsp state and block for one stream.
struct Stream {
  vorbis_dsp_state dsp;
  vorbis_block block;
  bool ready = false;

  explicit Stream(vorbis_info *info) {
    if (vorbis_analysis_init(&dsp, info) != 0)
      return;
    vorbis_block_init(&dsp, &block);
    ready = true;
  }
  ~Stream() {
    if (!ready)
      return;
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
};

} // namespace

voxwriter_encoder *voxwriter_encoder_new(int rate, float quality) {
  // calloc zeroes headers[], so voxwriter_encoder_free can free all three pointers even when
  // header copying stopped partway, since freeing a null pointer does nothing.
  auto *e = static_cast<voxwriter_encoder *>(std::calloc(1, sizeof(voxwriter_encoder)));
  if (e == nullptr)
    return nullptr;
  vorbis_info_init(&e->info);
  // One channel at the given rate and VBR quality; a nonzero result means libvorbis has no mode
  // for this pair, and the info is cleared before the block is freed.
  if (vorbis_encode_init_vbr(&e->info, 1, rate, quality) != 0) {
    vorbis_info_clear(&e->info);
    std::free(e);
    return nullptr;
  }
  // The comment header is built from an empty vorbis_comment, so header packet 2 carries no tags.
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  ogg_packet packets[3];
  bool ok = false;
  {
    // This stream exists only to produce the three headers, and its packets point into its memory,
    // so every copy must finish inside this block before the destructor clears the stream.
    Stream s(&e->info);
    ok = s.ready && vorbis_analysis_headerout(&s.dsp, &comment, &packets[0], &packets[1], &packets[2]) == 0;
    // The packets belong to the stream: keep copies.
    for (int i = 0; ok && i < 3; ++i) {
      e->header_sizes[i] = packets[i].bytes;
      // At least one byte is allocated, so a zero-byte packet still yields a non-null pointer and
      // is not taken for an allocation failure.
      e->headers[i] = static_cast<unsigned char *>(std::malloc(packets[i].bytes > 0 ? packets[i].bytes : 1));
      if (e->headers[i] == nullptr) {
        ok = false;
        break;
      }
      std::memcpy(e->headers[i], packets[i].packet, packets[i].bytes);
    }
  }
  vorbis_comment_clear(&comment);
  if (!ok) {
    voxwriter_encoder_free(e);
    return nullptr;
  }
  return e;
}

void voxwriter_encoder_free(voxwriter_encoder *e) {
  if (e == nullptr)
    return;
  for (unsigned char *h : e->headers)
    std::free(h);
  vorbis_info_clear(&e->info);
  std::free(e);
}

int voxwriter_encoder_header_count(const voxwriter_encoder *) { return 3; }

const unsigned char *voxwriter_encoder_header(const voxwriter_encoder *e, int i, long *size) {
  if (i < 0 || i >= 3)
    return nullptr;
  *size = e->header_sizes[i];
  return e->headers[i];
}

int voxwriter_encoder_unit(voxwriter_encoder *e, const std::int16_t *samples, int n,
                           voxwriter_packet_fn packet, void *context) {
  // Each call builds its own dsp state and block from the shared info, so concurrent calls never
  // touch each other's encoding state.
  Stream s(&e->info);
  if (!s.ready || n < 0)
    return -1;
  if (n > 0) {
    float **buffer = vorbis_analysis_buffer(&s.dsp, n);
    for (int i = 0; i < n; ++i)
      buffer[0][i] = static_cast<float>(samples[i]) / 32768.0f;
    vorbis_analysis_wrote(&s.dsp, n);
  }
  // Writing zero samples marks the end of input, so blockout keeps returning blocks until the
  // final partial block is drained.
  vorbis_analysis_wrote(&s.dsp, 0);
  while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
    // With a null packet argument, vorbis_analysis leaves packet output to the bitrate manager,
    // whose flush loop below passes every ready packet to the callback in order.
    if (vorbis_analysis(&s.block, nullptr) != 0 || vorbis_bitrate_addblock(&s.block) != 0)
      return -1;
    ogg_packet op;
    while (vorbis_bitrate_flushpacket(&s.dsp, &op) == 1)
      packet(context, op.packet, op.bytes);
  }
  return 0;
}
