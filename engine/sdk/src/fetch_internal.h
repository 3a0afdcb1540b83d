// What only the fetch tests use.
#pragma once

#include "tavro/sdk/fetch.h"

// Bytes a fetch may bring (0: the default limit).
void fetch_set_size_limit(FetchRequest *request, std::int64_t bytes);
