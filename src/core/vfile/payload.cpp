// AES-256-GCM chunks of the version 2 velora file payload.
#include "core/vfile/payload.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/ct.hpp"
#include "platform/parallel.hpp"
#include "primitives/aes_gcm.hpp"

namespace velora::vfile {

namespace {

using primitives::Aes256Gcm;

std::array<std::uint8_t, Aes256Gcm::kNonceBytes> chunk_nonce(std::uint64_t index, bool last) noexcept {
    std::array<std::uint8_t, Aes256Gcm::kNonceBytes> n{};
    for (std::size_t i = 0; i < 8; ++i) n[10 - i] = static_cast<std::uint8_t>(index >> (8 * i));
    n[11] = last ? 1 : 0;
    return n;
}

enum class ChunkOutcome : std::uint8_t { Failed, Middle, Last };

bool chunk_size_ok(std::size_t chunk_bytes) noexcept {
    return chunk_bytes >= kMinChunkBytes && chunk_bytes <= kMaxChunkBytes;
}

}  // namespace

Result<void> seal_chunks(std::span<const std::uint8_t, kKeyBytes> key, std::size_t chunk_bytes,
                         std::uint64_t counter, std::span<const std::uint8_t> plaintext, bool final,
                         std::span<std::uint8_t> out) {
    if (!chunk_size_ok(chunk_bytes)) return fail(VeloraError::InvalidParameter(kChunkSize));
    if (!final && plaintext.size() % chunk_bytes != 0) return fail(VeloraError::InvalidParameter(kPayloadLayout));
    if (final && plaintext.empty() && counter != 0) return fail(VeloraError::InvalidParameter(kPayloadLayout));
    if (out.size() != sealed_size(chunk_bytes, plaintext.size(), final)) {
        return fail(VeloraError::InvalidParameter(kOutputSize));
    }
    auto aead = Aes256Gcm::create(key);
    if (!aead) return fail(VeloraError::InvalidParameter(kLibraryFailure));
    const std::size_t chunks = (out.size() - plaintext.size()) / kTagBytes;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t in_pos = i * chunk_bytes, out_pos = i * (chunk_bytes + kTagBytes);
        const std::size_t n = std::min(chunk_bytes, plaintext.size() - in_pos);
        const auto nonce = chunk_nonce(counter + i, final && i + 1 == chunks);
        if (!aead->seal(nonce, {}, plaintext.subspan(in_pos, n), out.subspan(out_pos, n),
                        out.subspan(out_pos + n).first<kTagBytes>())) {
            return fail(VeloraError::InvalidParameter(kLibraryFailure));
        }
    }
    return {};
}

namespace {

// Opens the chunks of `ciphertext` (numbered counter, ...) and writes the part
// of their plaintext P that lies in [skip, skip + out.size()) to out. A chunk
// wholly inside that window opens in place; one that is not opens into a
// spare buffer, wiped once its part is copied. The chunks open each on
// its own (on several threads when asked) and are released in order up to
// the first that fails: the outcome is that of opening them one by one, and
// whatever a later chunk wrote past the released part is wiped.
Result<Opened> open_window(std::span<const std::uint8_t, kKeyBytes> key, std::size_t chunk_bytes,
                           std::uint64_t counter, std::span<const std::uint8_t> ciphertext, bool at_end,
                           std::size_t skip, std::span<std::uint8_t> out, unsigned threads) {
    const std::size_t sealed = chunk_bytes + kTagBytes;
    auto aead = Aes256Gcm::create(key);
    if (!aead) return fail(VeloraError::InvalidParameter(kLibraryFailure));
    const std::size_t chunks = (ciphertext.size() + sealed - 1) / sealed;
    const std::size_t window_end = skip + out.size();

    // The plaintext length of chunk i (none for a piece shorter than a tag),
    // and whether it lies wholly in the window.
    auto length = [&](std::size_t i) {
        const std::size_t n = std::min(sealed, ciphertext.size() - i * sealed);
        return n > kTagBytes ? n - kTagBytes : 0;
    };
    auto inside = [&](std::size_t i) { return i * chunk_bytes >= skip && i * chunk_bytes + length(i) <= window_end; };
    // A buffer for each chunk that is not (the first and the last of a range, as a rule).
    std::vector<std::size_t> slot(chunks, 0);
    std::size_t spares = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        if (!inside(i)) slot[i] = spares++;
    }
    std::vector<std::uint8_t> spare(spares * chunk_bytes);

    std::vector<ChunkOutcome> outcome(chunks, ChunkOutcome::Failed);
    parallel_for(chunks, threads, [&](std::size_t i) {
        const std::size_t in_pos = i * sealed;
        const std::size_t n = std::min(sealed, ciphertext.size() - in_pos);
        if (n < kTagBytes || (n == kTagBytes && counter + i != 0)) return;
        const std::size_t m = n - kTagBytes;
        const auto ct = ciphertext.subspan(in_pos, m);
        const std::span<const std::uint8_t, kTagBytes> tag = ciphertext.subspan(in_pos + m).first<kTagBytes>();
        const std::size_t at = i * chunk_bytes;  // where this chunk's plaintext starts in P
        const bool direct = inside(i);
        const std::span<std::uint8_t> pt =
            direct ? out.subspan(at - skip, m) : std::span(spare).subspan(slot[i] * chunk_bytes, m);
        if (n == sealed && aead->open(chunk_nonce(counter + i, false), {}, ct, tag, pt)) {
            outcome[i] = ChunkOutcome::Middle;
        } else if (aead->open(chunk_nonce(counter + i, true), {}, ct, tag, pt)) {
            outcome[i] = ChunkOutcome::Last;
        }
        if (!direct) {
            const std::size_t lo = std::max(at, skip), hi = std::min(at + m, window_end);
            if (outcome[i] != ChunkOutcome::Failed && lo < hi) {
                std::copy_n(pt.begin() + static_cast<std::ptrdiff_t>(lo - at), hi - lo,
                            out.begin() + static_cast<std::ptrdiff_t>(lo - skip));
            }
            secure_zero(pt.data(), pt.size());
        }
    });

    Opened result;
    result.ok = !at_end;  // at the end, the data must not stop without the last chunk
    for (std::size_t i = 0; i < chunks; ++i) {
        if (outcome[i] == ChunkOutcome::Failed) {
            result.ok = false;
            break;
        }
        result.written += std::min(sealed, ciphertext.size() - i * sealed) - kTagBytes;
        if (outcome[i] == ChunkOutcome::Last) {
            result.finished = true;
            result.ok = at_end && i + 1 == chunks;  // nothing may follow the last chunk
            break;
        }
    }
    const std::size_t kept = std::min(out.size(), result.written > skip ? result.written - skip : 0);
    secure_zero(out.data() + kept, out.size() - kept);
    return result;
}

Result<void> check_layout(std::size_t chunk_bytes, std::span<const std::uint8_t> ciphertext, bool at_end) {
    if (!chunk_size_ok(chunk_bytes)) return fail(VeloraError::InvalidParameter(kChunkSize));
    if (!at_end && ciphertext.size() % (chunk_bytes + kTagBytes) != 0) {
        return fail(VeloraError::InvalidParameter(kPayloadLayout));
    }
    return {};
}

}  // namespace

Result<Opened> open_chunks(std::span<const std::uint8_t, kKeyBytes> key, std::size_t chunk_bytes,
                           std::uint64_t counter, std::span<const std::uint8_t> ciphertext, bool at_end,
                           std::span<std::uint8_t> out, unsigned threads) {
    if (auto r = check_layout(chunk_bytes, ciphertext, at_end); !r) return fail(r.error());
    if (out.size() < opened_size(chunk_bytes, ciphertext.size())) {
        return fail(VeloraError::InvalidParameter(kOutputSize));
    }
    return open_window(key, chunk_bytes, counter, ciphertext, at_end, 0, out, threads);
}

Result<Opened> open_range(std::span<const std::uint8_t, kKeyBytes> key, std::size_t chunk_bytes,
                          std::uint64_t counter, std::span<const std::uint8_t> ciphertext, bool at_end,
                          std::size_t skip, std::span<std::uint8_t> out, unsigned threads) {
    if (auto r = check_layout(chunk_bytes, ciphertext, at_end); !r) return fail(r.error());
    const std::size_t room = opened_size(chunk_bytes, ciphertext.size());
    if (skip > room || out.size() > room - skip) return fail(VeloraError::InvalidParameter(kOutputSize));
    return open_window(key, chunk_bytes, counter, ciphertext, at_end, skip, out, threads);
}

}  // namespace velora::vfile
