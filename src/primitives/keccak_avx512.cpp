// Keccak-f[1600] on eight states at once in the 512-bit registers, and on
// four in the 256-bit registers with the AVX-512VL forms of the same
// instructions: three-input logic (vpternlogq) for theta's column sums and
// for chi, and lane rotations (vprolq). Built with -mavx512f -mavx512vl and
// -O3 (see CMakeLists.txt); called only when the CPU has AVX-512F and VL.
#include "primitives/keccak.hpp"

#if VELORA_HAVE_X86_KECCAK

#include <immintrin.h>

#include <type_traits>

#include "primitives/keccak_lanes256.hpp"
#include "primitives/keccak_rounds.hpp"

// GCC 12 reports the _mm512_undefined_epi32() inside its own
// _mm512_rol_epi64 as (maybe) used uninitialized, a false positive of the
// header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velora::primitives::keccak {
namespace {

// Truth tables of vpternlogq: a ^ b ^ c, and a ^ (~b & c).
constexpr int kXor3 = 0x96;
constexpr int kChi = 0xD2;

// Eight states in a 512-bit register: the 512-bit forms of Lanes256.
struct Lanes512 {
    using V = __m512i;
    static constexpr std::size_t kStates = 8;
    static V load(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
    static void store(std::uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V xor2(V a, V b) { return _mm512_xor_si512(a, b); }
    static V xor_constant(V a, std::uint64_t rc) {
        return _mm512_xor_si512(a, _mm512_set1_epi64(static_cast<long long>(rc)));
    }
};

// theta's column sums and chi as three-input logic and the rotations as
// vprolq, in the 512-bit registers or (AVX-512VL) in the 256-bit ones.
template <class Lanes>
struct Avx512 : Lanes {
    using V = typename Lanes::V;
    static constexpr bool kZmm = std::is_same_v<V, __m512i>;

    template <int Table>
    static V ternary(V a, V b, V c) {
        if constexpr (kZmm) {
            return _mm512_ternarylogic_epi64(a, b, c, Table);
        } else {
            return _mm256_ternarylogic_epi64(a, b, c, Table);
        }
    }
    template <unsigned N>
    static V rol(V a) {
        if constexpr (kZmm) {
            return _mm512_rol_epi64(a, N);
        } else {
            return _mm256_rol_epi64(a, N);
        }
    }
    static V xor5(V a, V b, V c, V d, V e) { return ternary<kXor3>(ternary<kXor3>(a, b, c), d, e); }
    static V chi(V a, V b, V c) { return ternary<kChi>(a, b, c); }
};

}  // namespace

void permute_avx512_x8(std::uint64_t* states) noexcept { rounds::permute_states<Avx512<Lanes512>>(states); }

void permute_avx512_x4(std::uint64_t* states) noexcept { rounds::permute_states<Avx512<Lanes256>>(states); }

}  // namespace velora::primitives::keccak

#endif
