// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t SHA256_SIZE = 32;
using Sha256Digest = std::array<unsigned char, SHA256_SIZE>;

// A digest being computed. Copying is not allowed: the context is libcrypto's.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void update(const void *bytes, std::size_t count);
    // The digest of everything given since construction or the last finish;
    // the context starts again.
    Sha256Digest finish();

private:
    void *context_;  // EVP_MD_CTX, kept out of this header
};

// The 64 lower-case hex digits that sha256sum writes.
std::string sha256_hex(const Sha256Digest &digest);
// Reads 64 hex digits of either case; false for anything else.
bool sha256_from_hex(std::string_view hex, Sha256Digest &digest);
