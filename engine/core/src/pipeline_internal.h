// Helpers shared by the pipeline and the default modules.
#pragma once

#include "tavro/core/val.h"

// A copy of a list's pairs holding the same elements (each counted atom
// gains a reference; nested lists are copied the same way). Atoms and null
// are returned as they are. Pairs carry no count, so a list that must live
// in two places gets pairs of its own this way.
val *list_share_copy(val *v);
