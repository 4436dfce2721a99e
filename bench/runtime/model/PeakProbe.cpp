#include "PeakProbe.h"

#include <time.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace penwhisk::bench {

namespace {

double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best of a few runs of `run(iterations)`, which does macsPerIteration multiply-adds each time.
template <typename Run>
double bestRate(double macsPerIteration, Run run) {
  constexpr long kIterations = 20'000'000;
  double best = 0.0;
  for (int pass = 0; pass < 5; ++pass) {
    const double start = threadSeconds();
    run(kIterations);
    best = std::max(best, macsPerIteration * kIterations / (threadSeconds() - start));
  }
  return best;
}

#if defined(__x86_64__)
// Twelve independent sums: more than the instruction's latency times its throughput, so the
// units never wait. Written as asm, as the kernels do, so GCC keeps each sum in its register.
__attribute__((target("avx512f,avx512vnni"))) void avx512Loop(long n) {
  __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
  __m512i b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0, b5 = a0;
  const __m512i w = _mm512_set1_epi8(3), x = _mm512_set1_epi8(-2);
  for (long i = 0; i < n; ++i) {
    asm volatile(
        "vpdpbusd %12, %13, %0\n\tvpdpbusd %12, %13, %1\n\tvpdpbusd %12, %13, %2\n\t"
        "vpdpbusd %12, %13, %3\n\tvpdpbusd %12, %13, %4\n\tvpdpbusd %12, %13, %5\n\t"
        "vpdpbusd %12, %13, %6\n\tvpdpbusd %12, %13, %7\n\tvpdpbusd %12, %13, %8\n\t"
        "vpdpbusd %12, %13, %9\n\tvpdpbusd %12, %13, %10\n\tvpdpbusd %12, %13, %11"
        : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(b0), "+v"(b1), "+v"(b2),
          "+v"(b3), "+v"(b4), "+v"(b5)
        : "v"(x), "v"(w));
  }
}

__attribute__((target("avx2,avxvnni"))) void avxVnniLoop(long n) {
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
  __m256i b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0, b5 = a0;
  const __m256i w = _mm256_set1_epi8(3), x = _mm256_set1_epi8(-2);
  for (long i = 0; i < n; ++i) {
    asm volatile(
        "%{vex%} vpdpbusd %12, %13, %0\n\t%{vex%} vpdpbusd %12, %13, %1\n\t"
        "%{vex%} vpdpbusd %12, %13, %2\n\t%{vex%} vpdpbusd %12, %13, %3\n\t"
        "%{vex%} vpdpbusd %12, %13, %4\n\t%{vex%} vpdpbusd %12, %13, %5\n\t"
        "%{vex%} vpdpbusd %12, %13, %6\n\t%{vex%} vpdpbusd %12, %13, %7\n\t"
        "%{vex%} vpdpbusd %12, %13, %8\n\t%{vex%} vpdpbusd %12, %13, %9\n\t"
        "%{vex%} vpdpbusd %12, %13, %10\n\t%{vex%} vpdpbusd %12, %13, %11"
        : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(b0), "+x"(b1), "+x"(b2),
          "+x"(b3), "+x"(b4), "+x"(b5)
        : "x"(x), "x"(w));
  }
}

// VPMADDUBSW (32 products summed in pairs) and the VPMADDWD + VPADDD that widen and add them,
// as the kernels do per four columns: six independent sums, each with weights of its own, and
// activations the compiler cannot see through, so that nothing is computed once for all.
__attribute__((target("avx2"))) void avx2Loop(long n) {
  __m256i sums[6], weights[6];
  for (int i = 0; i < 6; ++i) {
    sums[i] = _mm256_setzero_si256();
    weights[i] = _mm256_set1_epi8(static_cast<char>(i + 1));
  }
  __m256i x = _mm256_set1_epi8(-2);
  const __m256i ones = _mm256_set1_epi16(1);
  for (long i = 0; i < n; ++i) {
    asm volatile("" : "+x"(x));
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) {
      sums[k] =
          _mm256_add_epi32(sums[k], _mm256_madd_epi16(_mm256_maddubs_epi16(weights[k], x), ones));
    }
  }
  asm volatile(""
               :
               : "x"(sums[0]), "x"(sums[1]), "x"(sums[2]), "x"(sums[3]), "x"(sums[4]),
                 "x"(sums[5]));
}
#endif

}  // namespace

std::optional<double> int8PeakMacsPerSecond(std::string_view kernelSet) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (kernelSet == "avx512" && __builtin_cpu_supports("avx512vnni")) {
    return bestRate(12.0 * 64, avx512Loop);
  }
  if (kernelSet == "avx2-vnni") {
    return bestRate(12.0 * 32, avxVnniLoop);  // listed only on CPUs that have AVX-VNNI
  }
  if (kernelSet == "avx2" && __builtin_cpu_supports("avx2")) {
    return bestRate(6.0 * 32, avx2Loop);
  }
#endif
  (void)kernelSet;
  return std::nullopt;
}

}  // namespace penwhisk::bench
