// Counts heap calls while armed. A test program that links heap_counter.cpp
// defines malloc and friends itself, so every allocation of the libraries it
// loads (engine, host library, plugins) passes through the counter.
#pragma once

#include <atomic>

extern std::atomic<bool> heapArmed;
extern std::atomic<int> heapCalls;
