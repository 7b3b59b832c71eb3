#include "base/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

namespace {

EVP_MD_CTX *ctx(void *context) { return static_cast<EVP_MD_CTX *>(context); }

// Hashing needs nothing from the system's OpenSSL configuration; reading
// it could make a static build load modules it cannot load.
void init_once() {
    static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    (void)done;
}

// Fetched once: each start with EVP_sha256() would look the algorithm up
// again, which many small files would feel.
const EVP_MD *sha256_md() {
    static EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

void start(void *context) {
    if (EVP_DigestInit_ex(ctx(context), sha256_md(), nullptr) != 1)
        throw std::bad_alloc();
}

// Each byte's value as a hex digit, or -1: a look-up rather than tests,
// whose outcome a list of digests makes impossible to predict, so that
// reading a SHA256SUMS of thousands of lines costs little.
struct HexValues {
    signed char value[256];
    constexpr HexValues() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                              : static_cast<signed char>(-1);
    }
};
constexpr HexValues HEX_VALUES;

int hex_value(char c) { return HEX_VALUES.value[static_cast<unsigned char>(c)]; }

}  // namespace

// libcrypto fails here only when it cannot allocate: the installer's
// "out of memory".
Sha256::Sha256() {
    init_once();
    context_ = EVP_MD_CTX_new();
    if (!context_)
        throw std::bad_alloc();
    try {
        start(context_);
    } catch (...) {
        EVP_MD_CTX_free(ctx(context_));
        throw;
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx(context_)); }

void Sha256::update(const void *bytes, std::size_t count) {
    if (count > 0)
        EVP_DigestUpdate(ctx(context_), bytes, count);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx(context_), digest.data(), &length);
    start(context_);
    return digest;
}

std::string sha256_hex(const Sha256Digest &digest) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * SHA256_SIZE);
    for (unsigned char byte : digest) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 15];
    }
    return hex;
}

bool sha256_from_hex(std::string_view hex, Sha256Digest &digest) {
    if (hex.size() != 2 * SHA256_SIZE)
        return false;
    int bad = 0;  // any digit's -1, looked at once at the end
    for (std::size_t i = 0; i < SHA256_SIZE; ++i) {
        int high = hex_value(hex[2 * i]);
        int low = hex_value(hex[2 * i + 1]);
        bad |= high | low;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bad >= 0;
}
