// FNV-1a, 32-bit: the hash of the run's fingerprint, of the loading-screen
// watch and of the sample cassette's manifests. Small and byte-serial, which
// is all these need: a quick equal-or-not for comparing dumps by eye.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t fnv1a_offset_basis = 0x811C9DC5u;
inline constexpr uint32_t fnv1a_prime = 16777619u;

constexpr uint32_t fnv1a_byte(uint32_t hash, uint8_t byte) {
    return (hash ^ byte) * fnv1a_prime;
}

constexpr uint32_t fnv1a(const uint8_t* bytes, size_t count,
                         uint32_t hash = fnv1a_offset_basis) {
    for (size_t i = 0; i < count; ++i) hash = fnv1a_byte(hash, bytes[i]);
    return hash;
}
