// Four states in a 256-bit register, one per 64-bit lane: the loads, stores
// and XORs the AVX2 kernel and the AVX-512VL one both use (the same
// instructions in both).
//
// Include only from those two kernel files, after keccak_rounds.hpp. The
// struct sits in an unnamed namespace, so each file compiles its own copy
// with its own target flags, like the policies it is a base of.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace velora::primitives::keccak {
namespace {

struct Lanes256 {
    using V = __m256i;
    static constexpr std::size_t kStates = 4;
    static V load(const std::uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(std::uint64_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V xor2(V a, V b) { return _mm256_xor_si256(a, b); }
    static V xor_constant(V a, std::uint64_t rc) {
        return _mm256_xor_si256(a, _mm256_set1_epi64x(static_cast<long long>(rc)));
    }
};

}  // namespace
}  // namespace velora::primitives::keccak
