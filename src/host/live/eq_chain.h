// What the live equaliser needs of a chain beyond the C API: starting its
// instances afresh (without allocating), the engine's flat defaults, and a
// parameter as the instances in use hold it.
#pragma once

#include <stdint.h>

#include <stereq/stereq_host.h>

// Every instance re-created in its own format (ReinitEffect: filter memory,
// settings and parameters back to the engine's defaults, nothing allocated).
void ChainReinit(StereqChain* chain);
// The engine's flat defaults on one instance.
void ChainLoadDefaults(StereqChain* chain);
// GetParam of the first instance in use.
int32_t ChainGetParam(const StereqChain* chain, uint32_t id);
