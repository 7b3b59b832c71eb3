// minisign's keys and signatures, read and verified as the minisign client
// does. The fixtures were made by minisign 0.11: a key pair, and "hello\n"
// signed pre-hashed (the default) and legacy (-l), trusted comment
// "file:data".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/minisign.h"

namespace {

// The public key as the client saves it: an untrusted comment line naming the key id, then the key
// in base64; the id in that comment is the one the first test expects from minisign_key_id_text.
const std::string KEY_FILE =
    "untrusted comment: minisign public key F7BB6862B62E81A6\n"
    "RWSmgS62Ymi790WmiCaSyTWf+mehzvL1rF40EL4YRj3ki/1WUZPZ6jWk\n";
// The same key's base64 line alone, so the first test can check that both forms give identical id
// and key bytes.
const std::string KEY_BASE64 = "RWSmgS62Ymi790WmiCaSyTWf+mehzvL1rF40EL4YRj3ki/1WUZPZ6jWk";
// A second, unrelated key, used to get MINISIGN_OTHER_KEY from signatures made with the first.
const std::string OTHER_KEY = "RWSxvr3t2TmyoDgOqWL5adWvfykGus+mLM1kPiK1j0h9TZhlM94PTael";
const std::string DATA = "hello\n";

// A signature is exactly four lines: untrusted comment, signature, trusted comment, and a second
// signature; the parser reports each line that breaks this form by its position, as the malformed
// cases below show.
const std::string PREHASHED =
    "untrusted comment: signature from minisign secret key\n"
    "RUSmgS62Ymi79x84ZZhM/Ji6houn6FFqgH2h8ujH3kXHKmMYIzF2uoDHYFnKBBtt5+98Zd6otO0XZ19f1Bt8ENmLyhh6iRFStgw=\n"
    "trusted comment: file:data\n"
    "2nDIiQJEpYKGiA6V6zQVlLLgeG/zQKqBHKsqLp2Xaj6sMu0NFBjcKl9QX1ZnN8+qJ0o/ORbJJ/G6ZUsSsGQQBw==\n";
// The legacy form of the same signature over the same data; only the leading characters of the
// second line set it apart from PREHASHED, and the last verify case swaps exactly those to change
// the algorithm.
const std::string LEGACY =
    "untrusted comment: signature from minisign secret key\n"
    "RWSmgS62Ymi7990Ra5lzvLsUzx9i794HOEBV/Awc17YSFm9jolqRM0wEA6XdvWLkBVJ0gMnEn7EsqdaPLuKIRKravTs5GH6CyQE=\n"
    "trusted comment: file:data\n"
    "nxFZvk7BzeGXrWZ4Z4USYMWbc+b7WicR+cB+QMbOBmBAM0zAGkjQi24lGBKOxreKzIDMjBB4/FJ0nLtGRrP7CQ==\n";

// Any parse reason other than empty fails the current test but does not stop it; the key is
// returned anyway, so the caller goes on with whatever the parser left in it.
MinisignKey key_of(const std::string &text) {
    MinisignKey key;
    EXPECT_EQ(minisign_parse_key(text, key), "") << text;
    return key;
}

// Same contract as key_of, for signatures: a refusal is recorded as a failure, and the possibly
// half-filled signature is still returned.
MinisignSignature signature_of(const std::string &text) {
    MinisignSignature signature;
    EXPECT_EQ(minisign_parse_signature(text, signature), "") << text;
    return signature;
}

// Replaces only the first occurrence of from; from must occur, since find would give npos and
// std::string::replace throws std::out_of_range for a position past the end.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    return text.replace(text.find(from), from.size(), to);
}

// The same lines ended by CR LF, as a Windows editor may save them.
std::string crlf(const std::string &text) {
    // Every LF becomes CR LF, the last one included, so "a\nb\n" becomes "a\r\nb\r\n"; the parser
    // must accept lines ended this way.
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

}  // namespace

// Either form of the key yields the same id and key, and the id prints in the client's hexadecimal
// text.
TEST(Minisign, KeysReadFromAFileOrBase64AloneWithTheClientsKeyId) {
    MinisignKey from_file = key_of(KEY_FILE);
    // Blanks before the base64 and a CR LF after it are accepted when the key is given alone.
    MinisignKey alone = key_of("  " + KEY_BASE64 + "\r\n");
    EXPECT_EQ(minisign_key_id_text(from_file.id), "F7BB6862B62E81A6");
    EXPECT_EQ(from_file.id, alone.id);
    EXPECT_EQ(from_file.key, alone.key);
    EXPECT_EQ(minisign_key_id_text(key_of(OTHER_KEY).id), "A0B239D9EDBDBEB1");
    // The client drops leading zeros ("minisign public key 2690C08A07FDF2A").
    EXPECT_EQ(minisign_key_id_text({0x2A, 0xDF, 0x7F, 0xA0, 0x08, 0x0C, 0x69, 0x02}), "2690C08A07FDF2A");
    EXPECT_EQ(minisign_key_id_text({}), "0");
    // The signature carries the id of the key that made it, and both comments come back without
    // their "untrusted comment: " and "trusted comment: " prefixes.
    MinisignSignature signature = signature_of(PREHASHED);
    EXPECT_EQ(minisign_key_id_text(signature.key_id), "F7BB6862B62E81A6");
    EXPECT_EQ(signature.trusted_comment, "file:data");
    EXPECT_EQ(signature.untrusted_comment, "signature from minisign secret key");
    // The prehashed flag is what selects between the two verification paths tested below.
    EXPECT_TRUE(signature.prehashed);
    EXPECT_FALSE(signature_of(LEGACY).prehashed);
}

// Each malformed text must give this exact reason; is_key chooses which parser runs.
TEST(Minisign, MalformedKeysAndSignaturesAreRefusedWithTheirReason) {
    struct Case {
        std::string text;
        bool is_key;
        std::string why;
    };
    // Keys fail on length, on a character outside base64, on an unknown algorithm, or on a comment
    // line that is not "untrusted comment:". Signatures fail on too few or too many lines, a wrong
    // prefix, an undecodable signature line, or an unknown algorithm, each named by the line at
    // fault.
    const Case cases[] = {
        {"", true, "not a minisign public key"},
        {KEY_BASE64.substr(1), true, "not a minisign public key"},          // a character short
        {replaced(KEY_BASE64, "RWSm", "RW*m"), true, "not a minisign public key"},
        {"RUSm" + KEY_BASE64.substr(4), true, "a public key of an unknown algorithm"},  // "ED" is no key's
        {"comment\n" + KEY_BASE64 + "\n", true, "not a minisign public key"},
        {"", false, "not a minisign signature: it has fewer than four lines"},
        {replaced(PREHASHED, "untrusted comment: ", "comment: "), false,
         "not a minisign signature: its first line is not \"untrusted comment: ...\""},
        {replaced(PREHASHED, "tgw=", "tgx="), false, "not a minisign signature: its second line is not a signature"},
        {replaced(PREHASHED, "tgw=", "tg=="), false, "not a minisign signature: its second line is not a signature"},
        {replaced(PREHASHED, "RUSm", "RVSm"), false, "a signature of an unknown algorithm"},
        {replaced(PREHASHED, "trusted comment: file", "trusted: file"), false,
         "not a minisign signature: its third line is not \"trusted comment: ...\""},
        {replaced(PREHASHED, "QBw==", "QB"), false, "not a minisign signature: its fourth line is not a signature"},
        {PREHASHED + "extra\n", false, "not a minisign signature: it has more than four lines"},
    };
    // Each case gets fresh output objects, so nothing parsed by an earlier case can carry into a
    // later one.
    for (const Case &c : cases) {
        MinisignKey key;
        MinisignSignature signature;
        // Only one branch of the conditional operator is evaluated, so each case exercises just
        // one parser.
        EXPECT_EQ(c.is_key ? minisign_parse_key(c.text, key) : minisign_parse_signature(c.text, signature), c.why)
            << c.text;
    }
}

// Verification tells apart the causes of failure: another key, damaged data or signature, and a
// changed trusted comment.
TEST(Minisign, VerifiesBothAlgorithmsAndNamesWhatFailed) {
    struct Case {
        const char *what;
        std::string key, signature, data;
        MinisignResult result;
    };
    // CRLF lines still verify, so line ends are stripped before checking. A signature whose key id
    // was replaced with OTHER_KEY's leading characters reports OTHER_KEY and not a bad signature,
    // so the id is compared first. A changed trusted comment with untouched data gives
    // MINISIGN_BAD_COMMENT. A changed algorithm gives MINISIGN_BAD_SIGNATURE, not a parse error.
    const Case cases[] = {
        {"pre-hashed", KEY_FILE, PREHASHED, DATA, MINISIGN_VALID},
        {"legacy", KEY_BASE64, LEGACY, DATA, MINISIGN_VALID},
        {"pre-hashed, CRLF lines", KEY_FILE, crlf(PREHASHED), DATA,
         MINISIGN_VALID},
        {"pre-hashed, data changed", KEY_FILE, PREHASHED, "hello!\n", MINISIGN_BAD_SIGNATURE},
        {"legacy, data changed", KEY_FILE, LEGACY, "Hello\n", MINISIGN_BAD_SIGNATURE},
        {"legacy, data cut", KEY_FILE, LEGACY, "hello", MINISIGN_BAD_SIGNATURE},
        {"another key", OTHER_KEY, PREHASHED, DATA, MINISIGN_OTHER_KEY},
        {"another key's id in the signature", KEY_FILE, replaced(PREHASHED, "RUSmgS62", "RUSxvr3t"), DATA,
         MINISIGN_OTHER_KEY},
        {"trusted comment changed", KEY_FILE, replaced(PREHASHED, "file:data", "file:date"), DATA,
         MINISIGN_BAD_COMMENT},
        {"the algorithm changed", KEY_FILE, replaced(LEGACY, "RWSm", "RUSm"), DATA, MINISIGN_BAD_SIGNATURE},
    };
    // Key and signature both go through the parsing helpers, so a parse failure in any case also
    // fails the test.
    for (const Case &c : cases) {
        MinisignResult result = minisign_verify(key_of(c.key), signature_of(c.signature), c.data);
        EXPECT_EQ(result, c.result) << c.what;
    }
}

// A pre-hashed signature covers the BLAKE2b-512 digest, so a caller can hash the data in pieces
// and verify the digest alone.
TEST(Minisign, APreHashedSignatureChecksADigestComputedInPieces) {
    Blake2b512 hash;
    // Two 3-byte updates over "hel" and "lo\n" must give the same digest as hashing "hello\n" in
    // one pass.
    hash.update("hel", 3);
    hash.update("lo\n", 3);
    Blake2b512Digest digest = hash.finish();
    EXPECT_EQ(minisign_verify_digest(key_of(KEY_FILE), signature_of(PREHASHED), digest), MINISIGN_VALID);
    // A legacy signature covers the data itself, so a digest can never satisfy it.
    EXPECT_EQ(minisign_verify_digest(key_of(KEY_FILE), signature_of(LEGACY), digest), MINISIGN_BAD_SIGNATURE);
    // Flipping one bit of the first digest byte must turn a valid result into
    // MINISIGN_BAD_SIGNATURE.
    digest[0] ^= 1;
    EXPECT_EQ(minisign_verify_digest(key_of(KEY_FILE), signature_of(PREHASHED), digest), MINISIGN_BAD_SIGNATURE);
}
