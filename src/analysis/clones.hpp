#pragma once

// Marks a hot loop to be compiled twice on x86-64 Linux, for AVX2 and for any
// x86-64, the loader picking one at start. Elsewhere it is compiled once,
// for the target the build names.

#if defined(__x86_64__) && defined(__linux__)
#define KELVARA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KELVARA_VECTOR_CLONES
#endif
