// Helpers shared by the unit selection and the wave synthesis.
#pragma once

struct item;
struct utterance;

// The segment (an item of "Segment") a word group starting at token begins
// with: the segment before the first segment of the token's first word that
// has segments, or that first segment itself when nothing precedes it. Null
// when none of the token's words has a segment.
item *group_start_segment(const item *token);

// The token (an item of "Token") of the word a segment belongs to, or null
// for a segment outside any word (a pause).
item *segment_token(const item *segment);

// The segment's name, or "" when it has none.
const char *segment_name(const item *segment);
