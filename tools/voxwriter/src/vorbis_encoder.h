// The Vorbis encoder of the writer. It is linked with private copies of
// libvorbis and libvorbisenc whose symbols are made local to one object, so
// that they never meet the integer decoder's functions of the same names.
#pragma once

#include <cstdint>

extern "C" {

struct voxwriter_encoder;

// Receives one packet of an encoded unit.
using voxwriter_packet_fn = void (*)(void *context, const unsigned char *data, long size);

// An encoder of mono audio at the rate with the VBR quality (-0.1 .. 1), or
// null when libvorbis has no set-up for them.
voxwriter_encoder *voxwriter_encoder_new(int rate, float quality);
void voxwriter_encoder_free(voxwriter_encoder *e);

// The identification, comment and setup header packets, shared by every unit.
int voxwriter_encoder_header_count(const voxwriter_encoder *e);
const unsigned char *voxwriter_encoder_header(const voxwriter_encoder *e, int i, long *size);

// Encodes n samples as one stream of its own and hands out its packets in
// order; 0 on success. Once made, the encoder is only read, so units may be
// encoded on several threads at once.
int voxwriter_encoder_unit(voxwriter_encoder *e, const std::int16_t *samples, int n,
                           voxwriter_packet_fn packet, void *context);
}
