// The candidate graph of the voice's unit selection.
#include "enus_units.h"

// The lattice records of the core's unit selection are not in yet: no graph.
UnitLattice *enus_build_diphone_graph(utterance *, const UnitDescriptor *, int) { return nullptr; }
