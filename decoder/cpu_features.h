#pragma once
// What the processor running us can do, for the kernels chosen at run time.
#if defined(__x86_64__)

namespace quadmira::decoder::detail {

// AVX-512 with byte permutes (VBMI) and the byte/word instructions (BW) the byte shuffles of 24-bit
// samples use.
inline bool cpuHasAvx512Vbmi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

}  // namespace quadmira::decoder::detail

#endif
