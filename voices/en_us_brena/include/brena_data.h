// The voice's data tables: the interface between the data that the voice
// build writes and the voice's code.
//
// The tables are C++ sources generated into the build folder. By default the
// build makes small fixture tables from voices/en_us_brena/fixture/; the
// CMake setting BRENA_DATA_DIR points at a folder of generated sources
// instead (every *.cpp there is compiled into the voice). Either way the
// sources must define exactly the symbols below, with external linkage, and
// include this header first so that the declarations and definitions agree.
// The lexicon, letter-to-sound and tree symbols are those the writers of
// tools/lexwriter produce for the prefixes named here; the diphone table is
// made of the core's unit-selection records (see the end).
#pragma once

#include <cstdint>

#include "tavro/core/cart.h"
#include "tavro/core/lts.h"
#include "tavro/core/unitsel.h"

// -- "combilex": the voice's own compiled lexicon -----------------------------
// write_lexicon_source, prefix "brena_combilex", written with phone groups
// and key byte coding. The phone table's code 0 is "_epsilon_"; "-" has a
// code of its own; vowels carry a stress digit or none (unstressed).
extern const unsigned char brena_combilex_blob[];
extern const int brena_combilex_blob_size;
extern const int brena_combilex_entry_count;
extern const char *const brena_combilex_phones[256];
extern const unsigned char *const brena_combilex_groups[256];
extern const char *const brena_combilex_fragments[256];
// First entry "0_a" (ey1); holds the clitic entries ("0's", "1's", ...).
extern const char *const *const brena_combilex_addenda[];

// -- "combilex" letter-to-sound rules ------------------------------------------
// write_lts_source, prefix "brena_combilex_lts": context width 4, feature
// length 1, no letter table (letters "a" to "z").
extern const LtsRuleSet brena_combilex_lts;

// -- "vox_lexicon": the lexicon the core's letter-to-sound module reads ---------
// write_lexicon_source, prefix "brena_voxlex", without phone groups or key
// coding. The shipped one holds addenda only (its blob is the leading 0).
extern const unsigned char brena_voxlex_blob[];
extern const int brena_voxlex_blob_size;
extern const char *const brena_voxlex_phones[256];
extern const char *const *const brena_voxlex_addenda[];

// -- Duration model ---------------------------------------------------------------
// write_cart_source "brena_dur_cart" (z-scores per segment) and
// write_dur_stats_source "brena_dur_stats" (seconds).
extern cart brena_dur_cart;
extern dur_stats brena_dur_stats[];

// -- Diphone table ---------------------------------------------------------------
// The core's own records (tavro/core/unitsel.h): rows are dpdb_row {name
// "a-b", candidate count, candidates}, candidates dpdb_candidate {unit number
// in the unit database, byte offset of its descriptor in
// brena_dp_descriptors}; brena_dp_row and brena_dp_candidate are
// other names of the same types. The voice builds its diphonedb record
// (voice feature "diphonedb") over these symbols, with the default unit
// database name of the voice.
//
// Descriptor: kDescriptorSize (44) bytes {float duration of the unit's left
// phone in seconds; uint32 offsets of the four packed parts into
// brena_dp_packed; 24 bytes of acoustic values: int16 A at 20, uint16 B at
// 22, int16 C at 24, int16 D at 26, spectral bytes 28..43}. Every phone of
// every recording has one, in recording order, so unit k of a recording has
// the descriptor of its left phone and the one after it belongs to its right
// phone (the recording's last phone has a descriptor and a unit that runs to
// the recording's end, but begins no diphone).
// The packed parts and their byte codes into brena_dp_values are read as
// dpdb_unpack_unit describes.
using brena_dp_candidate = dpdb_candidate;
using brena_dp_row = dpdb_row;

// Shared with the unit database header: a database of another identifier is
// refused.
extern const std::int32_t brena_dp_identifier;
// Rows in table order (one for every pair of phones in the shipped voice);
// each row's candidates in recording order.
extern const std::int32_t brena_dp_count;
extern const dpdb_row brena_dp_rows[];
extern const unsigned char brena_dp_descriptors[];
// Packed descriptor parts and the texts their byte codes name.
extern const unsigned char brena_dp_packed[];
extern const char *const brena_dp_values[];
