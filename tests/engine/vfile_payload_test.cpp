// Version 2 payload chunks (core/vfile/payload): each chunk is AES-256-GCM
// under the nonce counter || last flag, as libcrypto computes it directly;
// opened on one or several threads, a run of chunks releases the same
// plaintext up to the same first failure, and nothing after it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/vfile/payload.hpp"

namespace {

using namespace velora;
using Bytes = std::vector<std::uint8_t>;

// Any payload key will do: libcrypto is given the same one.
constexpr std::array<std::uint8_t, 32> kKey = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA7 ^ (i * 37));
    return k;
}();
constexpr std::size_t kChunk = vfile::kMinChunkBytes;
constexpr std::size_t kSealed = kChunk + vfile::kTagBytes;

Bytes plaintext(std::size_t n) {
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return p;
}

// One chunk sealed by libcrypto's EVP interface: ciphertext || tag.
Bytes evp_chunk(std::span<const std::uint8_t> pt, std::uint64_t index, bool last) {
    std::array<std::uint8_t, 12> nonce{};
    for (std::size_t i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(index >> (8 * i));
    nonce[11] = last ? 1 : 0;
    Bytes out(pt.size() + vfile::kTagBytes);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nonce.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, pt.data(), static_cast<int>(pt.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &len), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + pt.size()), 1);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

Bytes sealed(const Bytes& pt) {
    Bytes out(vfile::sealed_size(kChunk, pt.size(), true));
    EXPECT_TRUE(vfile::seal_chunks(kKey, kChunk, 0, pt, true, out).has_value());
    return out;
}

TEST(VfilePayload, ChunksAreAesGcmUnderTheCounterAndLastFlag) {
    const Bytes pt = plaintext(3 * kChunk + 7);
    const Bytes got = sealed(pt);
    Bytes want;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t n = std::min(kChunk, pt.size() - i * kChunk);
        const Bytes c = evp_chunk(std::span(pt).subspan(i * kChunk, n), i, i == 3);
        want.insert(want.end(), c.begin(), c.end());
    }
    EXPECT_EQ(got, want);
}

struct Case {
    const char* name;
    std::size_t flip_at;  // a byte of the sealed payload to flip, or npos
    std::size_t cut;      // bytes cut from the end
    std::size_t written;  // plaintext released
    bool finished;
    bool ok;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

TEST(VfilePayload, ThreadsReleaseWhatOneThreadReleases) {
    const Bytes pt = plaintext(6 * kChunk + 9);  // 7 chunks, the last of 9 bytes
    const Case cases[] = {
        {"whole", kNone, 0, pt.size(), true, true},
        {"first chunk damaged", 3, 0, 0, false, false},
        {"middle chunk damaged", 3 * kSealed + 1, 0, 3 * kChunk, false, false},
        {"tag of chunk 5 damaged", 6 * kSealed - 1, 0, 5 * kChunk, false, false},
        {"last chunk damaged", 6 * kSealed + 2, 0, 6 * kChunk, false, false},
        {"cut inside the last chunk", kNone, 4, 6 * kChunk, false, false},
        {"last chunk cut away", kNone, 9 + vfile::kTagBytes, 6 * kChunk, false, false},
    };
    for (const Case& c : cases) {
        Bytes data = sealed(pt);
        if (c.flip_at != kNone) data[c.flip_at] ^= 0x40;
        data.resize(data.size() - c.cut);
        for (unsigned threads : {1u, 2u, 4u}) {
            Bytes out(pt.size() + kChunk, 0xEE);
            auto r = vfile::open_chunks(kKey, kChunk, 0, data, true, out, threads);
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(r->written, c.written) << c.name << ", threads " << threads;
            EXPECT_EQ(r->finished, c.finished) << c.name << ", threads " << threads;
            EXPECT_EQ(r->ok, c.ok) << c.name << ", threads " << threads;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r->written), pt.begin()))
                << c.name;
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(r->written), out.end(),
                                    [](std::uint8_t b) { return b == 0; }))
                << c.name << ": plaintext after the first failure is left, threads " << threads;
        }
    }
}

TEST(VfilePayload, DataAfterTheLastChunkIsRefusedOnAnyThreadCount) {
    const Bytes pt = plaintext(2 * kChunk);  // two full chunks, the second the last
    Bytes data = sealed(pt);
    const Bytes extra = evp_chunk(std::span(pt).first(kChunk), 2, false);
    data.insert(data.end(), extra.begin(), extra.end());  // a third chunk after the last one
    for (unsigned threads : {1u, 3u}) {
        Bytes out(3 * kChunk, 0xEE);
        auto r = vfile::open_chunks(kKey, kChunk, 0, data, true, out, threads);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->finished);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->written, pt.size());
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(pt.size()), out.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(VfilePayload, ARangeIsTheSliceOfTheChunksPlaintext) {
    const Bytes pt = plaintext(5 * kChunk + 11);  // 6 chunks
    const Bytes good = sealed(pt);
    Bytes damaged = good;
    damaged[2 * kSealed + 5] ^= 1;  // chunk 2
    struct Window {
        std::size_t skip, length;
    };
    const Window windows[] = {{0, pt.size()}, {1, 2 * kChunk}, {kChunk, kChunk}, {kChunk - 1, 2},
                              {3 * kChunk + 7, 2 * kChunk + 4}, {pt.size() - 1, 1}, {7, 0}};
    for (const Bytes* data : std::array<const Bytes*, 2>{&good, &damaged}) {
        for (const Window& w : windows) {
            for (unsigned threads : {1u, 2u}) {
                Bytes whole(pt.size());
                auto all = vfile::open_chunks(kKey, kChunk, 0, *data, true, whole, 1);
                Bytes out(w.length, 0xEE);
                auto r = vfile::open_range(kKey, kChunk, 0, *data, true, w.skip, out, threads);
                ASSERT_TRUE(all.has_value() && r.has_value());
                EXPECT_EQ(r->written, all->written);
                EXPECT_EQ(r->ok, all->ok);
                EXPECT_EQ(r->finished, all->finished);
                // Released: the slice of what open_chunks releases; past it, zeros.
                const std::size_t kept = std::min(w.length, all->written > w.skip ? all->written - w.skip : 0);
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept),
                                       pt.begin() + static_cast<std::ptrdiff_t>(w.skip)))
                    << "skip " << w.skip << " length " << w.length;
                EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(),
                                        [](std::uint8_t b) { return b == 0; }));
            }
        }
    }
    Bytes too_long(pt.size() + 1);
    EXPECT_FALSE(vfile::open_range(kKey, kChunk, 0, good, true, 0, too_long, 1).has_value());
    Bytes one(1);
    EXPECT_FALSE(vfile::open_range(kKey, kChunk, 0, good, true, pt.size(), one, 1).has_value());
}

}  // namespace
