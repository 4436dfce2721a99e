#pragma once

#include <optional>
#include <string_view>

namespace penwhisk::bench {

/// The int8 multiply-adds per second one core does with the integer dot-product instruction of
/// a kernel set ("avx512": 512-bit VPDPBUSD, "avx2-vnni": 256-bit VPDPBUSD, "avx2": VPMADDUBSW
/// with the widening add the kernels pair it with), on independent sums held in registers and
/// timed in the thread's own CPU time: the peak the set's prefill kernel can approach on this
/// core. Nothing for a set without one, or on a CPU that lacks the instructions.
std::optional<double> int8PeakMacsPerSecond(std::string_view kernelSet);

}  // namespace penwhisk::bench
