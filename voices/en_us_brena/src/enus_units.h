// Unit selection of the voice: the candidate graph over the diphone table
// and the target and join costs the core's search uses.
#pragma once

#include "tavro/core/features.h"

struct UnitDescriptor;
struct UnitLattice;

// The voice feature "diphone_graph_func": one lattice column per diphone of
// the targets found in the diphone table, with the admissible candidates and
// their target costs. f holds the voice's settings ("tb_min_distance",
// "blacklist", "diphonedb").
UnitLattice *enus_build_diphone_graph(features *f, const UnitDescriptor *targets, int n);
