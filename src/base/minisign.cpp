/*
 * Reads minisign public keys and signature files into fixed-size byte arrays and checks them with
 * libcrypto's Ed25519. Parsing splits the text into lines, decodes base64 strictly and separates
 * the algorithm bytes from the key id and the key or signature. Verification matches key ids
 * first, then checks the data signature over the raw bytes or over a Blake2b512 digest, and last
 * checks the global signature over the trusted comment.
 */
#include "base/minisign.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr char UNTRUSTED_PREFIX[] = "untrusted comment: ";
constexpr char TRUSTED_PREFIX[] = "trusted comment: ";
constexpr std::size_t ALGORITHM_SIZE = 2;
// 2 + 8 + 32 = 42 bytes, which base64 writes as 56 characters without padding.
constexpr std::size_t KEY_BYTES = ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE + MINISIGN_PUBLIC_KEY_SIZE;
constexpr std::size_t SIGNATURE_BYTES = ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE + MINISIGN_SIGNATURE_SIZE;

// Hashing and verifying need nothing from the system's OpenSSL
// configuration (as for SHA-256).
void init_once() {
    static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    (void)done;
}

// Only the standard alphabet is accepted: '=', line breaks and the URL-safe '-' and '_' give -1,
// which base64_decode refuses.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict base64 of exactly size bytes, padded with "=" as minisign writes
// it: anything else, extra bits included, is refused.
bool base64_decode(std::string_view text, unsigned char *out, std::size_t size) {
    // Four characters per started group of three bytes. For the 64-byte global signature: (64 + 2)
    // / 3 * 4 = 88.
    if (text.size() != (size + 2) / 3 * 4)
        return false;
    std::size_t padding = (3 - size % 3) % 3;
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned bits = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            unsigned char c = static_cast<unsigned char>(text[i + j]);
            // Only the last padding places of the last group may hold '='; an '=' anywhere else
            // reaches base64_value and is refused.
            bool pad_place = i + 4 == text.size() && j >= 4 - padding;
            int value = pad_place ? (c == '=' ? 0 : -1) : base64_value(c);
            if (value < 0)
                return false;
            bits = bits << 6 | static_cast<unsigned>(value);
        }
        // Each group gives three bytes, and those past size must be zero, so nonzero leftover bits
        // in the character before the padding are refused.
        for (int shift = 16; shift >= 0; shift -= 8) {
            unsigned char byte = static_cast<unsigned char>(bits >> shift);
            if (written < size)
                out[written++] = byte;
            else if (byte != 0)
                return false;
        }
    }
    return true;
}

// The lines of text, each without its CR and LF (as minisign trims them).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A final LF adds no empty last line, because the loop ends once start reaches the size; blank
    // lines inside the text stay as empty views.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ed25519_verify(const MinisignKey &key, const unsigned char *signature, const unsigned char *message,
                    std::size_t size) {
    init_once();
    // A key libcrypto will not take verifies nothing.
    EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size());
    if (!pkey)
        return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (!context) {
        EVP_PKEY_free(pkey);
        throw std::bad_alloc();
    }
    // Ed25519 signs the message itself, so no digest is named and the check is the one-shot
    // EVP_DigestVerify; the signature is always read as MINISIGN_SIGNATURE_SIZE bytes.
    bool valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                 EVP_DigestVerify(context, signature, MINISIGN_SIGNATURE_SIZE, message, size) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return valid;
}

// The checks after the one over the data: the key and the trusted comment.
MinisignResult verify_signed(const MinisignKey &key, const MinisignSignature &signature, const unsigned char *message,
                             std::size_t size) {
    // This is checked before any signature, so a file signed by another key gives
    // MINISIGN_OTHER_KEY rather than a bad signature.
    if (signature.key_id != key.id)
        return MINISIGN_OTHER_KEY;
    if (!ed25519_verify(key, signature.signature.data(), message, size))
        return MINISIGN_BAD_SIGNATURE;
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its prefix, so a changed comment alone gives MINISIGN_BAD_COMMENT.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature.data(), reinterpret_cast<const unsigned char *>(global.data()),
                        global.size()))
        return MINISIGN_BAD_COMMENT;
    return MINISIGN_VALID;
}

}  // namespace

std::string minisign_parse_key(std::string_view text, MinisignKey &key) {
    std::vector<std::string_view> lines = split_lines(text);
    // A key file: its comment, then the key; a key alone: one line.
    std::string_view line;
    // Empty text has no lines and is refused. With two or more lines, the untrusted comment must
    // come first, and lines after the key are ignored.
    if (lines.size() == 1)
        line = lines[0];
    else if (lines.size() >= 2 && starts_with(lines[0], UNTRUSTED_PREFIX))
        line = lines[1];
    else
        return "not a minisign public key";
    // Spaces and tabs around the base64 are dropped before the strict decode, which would refuse
    // them.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    unsigned char bytes[KEY_BYTES];
    if (!base64_decode(line, bytes, sizeof bytes))
        return "not a minisign public key";
    if (bytes[0] != 'E' || bytes[1] != 'd')
        return "a public key of an unknown algorithm";
    std::copy(bytes + ALGORITHM_SIZE, bytes + ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE, key.id.begin());
    std::copy(bytes + ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE, bytes + KEY_BYTES, key.key.begin());
    return "";
}

std::string minisign_parse_signature(std::string_view text, MinisignSignature &signature) {
    std::vector<std::string_view> lines = split_lines(text);
    if (lines.size() < 4)
        return "not a minisign signature: it has fewer than four lines";
    if (!starts_with(lines[0], UNTRUSTED_PREFIX))
        return "not a minisign signature: its first line is not \"untrusted comment: ...\"";
    unsigned char bytes[SIGNATURE_BYTES];
    if (!base64_decode(lines[1], bytes, sizeof bytes))
        return "not a minisign signature: its second line is not a signature";
    if (bytes[0] == 'E' && bytes[1] == 'd')
        signature.prehashed = false;
    else if (bytes[0] == 'E' && bytes[1] == 'D')
        signature.prehashed = true;
    else
        return "a signature of an unknown algorithm";
    if (!starts_with(lines[2], TRUSTED_PREFIX))
        return "not a minisign signature: its third line is not \"trusted comment: ...\"";
    // prehashed and global_signature are written before the later checks, so a failed parse may
    // leave them changed; the key id, signature and comments are set only after every check
    // passes.
    if (!base64_decode(lines[3], signature.global_signature.data(), signature.global_signature.size()))
        return "not a minisign signature: its fourth line is not a signature";
    // Trailing empty lines are allowed; any other text after the global signature is refused.
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty())
            return "not a minisign signature: it has more than four lines";
    std::copy(bytes + ALGORITHM_SIZE, bytes + ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE, signature.key_id.begin());
    std::copy(bytes + ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE, bytes + SIGNATURE_BYTES, signature.signature.begin());
    signature.untrusted_comment = lines[0].substr(sizeof UNTRUSTED_PREFIX - 1);
    signature.trusted_comment = lines[2].substr(sizeof TRUSTED_PREFIX - 1);
    return "";
}

std::string minisign_key_id_text(const MinisignKeyId &id) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Bytes run from the last to the first, so id[7] gives the first two digits: the id read as a
    // little-endian number.
    for (std::size_t i = id.size(); i-- > 0;) {
        text += DIGITS[id[i] >> 4];
        text += DIGITS[id[i] & 15];
    }
    // As the client prints it: no leading zeros.
    std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    return text.substr(first);
}

MinisignResult minisign_verify(const MinisignKey &key, const MinisignSignature &signature, std::string_view data) {
    // A prehashed signature hashes all of data here and goes through minisign_verify_digest, which
    // checks the key id as well.
    if (signature.prehashed) {
        Blake2b512 hash;
        hash.update(data.data(), data.size());
        return minisign_verify_digest(key, signature, hash.finish());
    }
    return verify_signed(key, signature, reinterpret_cast<const unsigned char *>(data.data()), data.size());
}

MinisignResult minisign_verify_digest(const MinisignKey &key, const MinisignSignature &signature,
                                      const Blake2b512Digest &digest) {
    if (signature.key_id != key.id)
        return MINISIGN_OTHER_KEY;
    if (!signature.prehashed)
        return MINISIGN_BAD_SIGNATURE;
    // The digest stands for the data in the first check; the global check is the same as for
    // signatures that are not prehashed.
    return verify_signed(key, signature, digest.data(), digest.size());
}

Blake2b512::Blake2b512() {
    init_once();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (!context)
        throw std::bad_alloc();
    // A failed digest start is reported as bad_alloc after the context is freed, so the object is
    // never built without a context.
    if (EVP_DigestInit_ex(context, EVP_blake2b512(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::bad_alloc();
    }
    context_ = context;
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context_)); }

void Blake2b512::update(const void *bytes, std::size_t count) {
    if (count > 0)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(context_), bytes, count);
}

Blake2b512Digest Blake2b512::finish() {
    Blake2b512Digest digest{};
    unsigned int length = 0;
    // The reported length is not used: BLAKE2b-512 gives 64 bytes, the array's size.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(context_), digest.data(), &length);
    return digest;
}
