/*
 * Wraps an OpenSSL digest context in an incremental SHA-256 interface and renders digests as hex.
 * The constructor creates and initializes the context, update feeds it, and finalize reads out the
 * 32 bytes; hash chains the three for one buffer. Every failing library call throws instead of
 * returning a code.
 */
#include "tessmoor/engine/SHA256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace tessmoor {

struct SHA256::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

namespace {

// The digest calls fail only when the library is out of memory or broken.
void check(int result) {
    if (result != 1) throw std::runtime_error("SHA-256 computation failed");
}

}  // namespace

// The holder exists before EVP_MD_CTX_new runs, so if initialization throws, the already
// constructed member still frees the context.
SHA256::SHA256() : context_(std::make_unique<Context>()) {
    context_->context = EVP_MD_CTX_new();
    if (!context_->context) throw std::bad_alloc();
    check(EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr));
}

// Defaulted here, where Context is complete, so the unique_ptr can destroy it.
SHA256::~SHA256() = default;

void SHA256::update(std::span<const std::uint8_t> bytes) {
    check(EVP_DigestUpdate(context_->context, bytes.data(), bytes.size()));
}

SHA256Digest SHA256::finalize() {
    SHA256Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->context, digest.data(), &length));
    if (length != digest.size()) throw std::runtime_error("SHA-256 digest of unexpected length");
    return digest;
}

SHA256Digest SHA256::hash(std::span<const std::uint8_t> bytes) {
    SHA256 sha;
    sha.update(bytes);
    return sha.finalize();
}

std::string lowercaseHex(const SHA256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const auto byte : digest) {
        // High nibble first, then low: the byte 0xA7 becomes "a7".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace tessmoor
