#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tessmoor {

using SHA256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256 computation: feed the bytes in as many pieces as convenient, then
// take the digest once. Owns a digest context, so it is not copyable.
class SHA256 {
public:
    SHA256();
    ~SHA256();
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    void update(std::span<const std::uint8_t> bytes);

    // The digest of everything fed in. The computation is over afterwards: call once.
    SHA256Digest finalize();

    // The digest of `bytes` in one go.
    static SHA256Digest hash(std::span<const std::uint8_t> bytes);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The 64 lower-case hexadecimal digits of `digest`, two per byte, no separator.
std::string lowercaseHex(const SHA256Digest& digest);

}  // namespace tessmoor
