// What only the decision trees' tests use.
#pragma once

#include "tavro/core/cart.h"

// Writes the node as "feature OP operand\n" to standard output.
void cart_print_node(const cart *tree, int node);
