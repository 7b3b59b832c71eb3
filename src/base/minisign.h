// minisign's public keys and signatures, read and verified through
// libcrypto (Ed25519, BLAKE2b-512), with the rules of the minisign client:
// no minisign is needed where the installer runs.
//
// A public key: base64 of "Ed", the 8-byte key id and the 32-byte Ed25519
// key, alone or as the second line of a key file under an untrusted comment.
// A signature file, four lines: "untrusted comment: ...", base64 of the
// algorithm ("Ed": the file's bytes signed; "ED": its BLAKE2b-512 signed),
// the key id and the 64-byte signature, "trusted comment: ...", and base64
// of the global signature over the signature followed by the trusted
// comment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t MINISIGN_KEY_ID_SIZE = 8;
constexpr std::size_t MINISIGN_PUBLIC_KEY_SIZE = 32;
constexpr std::size_t MINISIGN_SIGNATURE_SIZE = 64;
constexpr std::size_t BLAKE2B512_SIZE = 64;
// The file that signs a distribution's SHA256SUMS, and the suffix of a
// detached signature beside any file.
constexpr char MINISIGN_SUFFIX[] = ".minisig";

using MinisignKeyId = std::array<unsigned char, MINISIGN_KEY_ID_SIZE>;
using Blake2b512Digest = std::array<unsigned char, BLAKE2B512_SIZE>;

struct MinisignKey {
    MinisignKeyId id{};
    std::array<unsigned char, MINISIGN_PUBLIC_KEY_SIZE> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 of the data
    MinisignKeyId key_id{};
    std::array<unsigned char, MINISIGN_SIGNATURE_SIZE> signature{};
    std::string untrusted_comment;  // without "untrusted comment: "
    std::string trusted_comment;    // without "trusted comment: "
    std::array<unsigned char, MINISIGN_SIGNATURE_SIZE> global_signature{};
};

// Reads a public key: a key file's text, or its base64 line alone (as
// minisign -P takes it). "" when read, else why not.
std::string minisign_parse_key(std::string_view text, MinisignKey &key);
// Reads a signature file's text. "" when read, else why not.
std::string minisign_parse_signature(std::string_view text, MinisignSignature &signature);

// The key id as minisign shows it: the id read as a little-endian number,
// in upper-case hex without leading zeros.
std::string minisign_key_id_text(const MinisignKeyId &id);

enum MinisignResult {
    MINISIGN_VALID,
    MINISIGN_OTHER_KEY,        // made by a key whose id is not the trusted key's
    MINISIGN_BAD_SIGNATURE,    // the data is not what was signed
    MINISIGN_BAD_COMMENT,      // the trusted comment is not what was signed
};
// Checks signature over data with key, as minisign -V does.
MinisignResult minisign_verify(const MinisignKey &key, const MinisignSignature &signature, std::string_view data);
// The same for a pre-hashed signature, given the data's BLAKE2b-512 (so
// that a large file is read in pieces); a signature that is not pre-hashed
// gives MINISIGN_BAD_SIGNATURE.
MinisignResult minisign_verify_digest(const MinisignKey &key, const MinisignSignature &signature,
                                      const Blake2b512Digest &digest);

// BLAKE2b-512 being computed, for pre-hashed signatures over large files.
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512 &) = delete;
    Blake2b512 &operator=(const Blake2b512 &) = delete;
    void update(const void *bytes, std::size_t count);
    Blake2b512Digest finish();

private:
    void *context_;  // EVP_MD_CTX
};
