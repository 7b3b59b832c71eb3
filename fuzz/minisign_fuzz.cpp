// minisign's formats: the input is read as a signature file and as a
// public key. Whatever it holds, reading gives a reason or a record, and a
// signature read is verified against the key read without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/minisign.h"

static void require(bool ok) {
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    MinisignKey key;
    minisign_parse_key(text, key);
    MinisignSignature signature;
    std::string why = minisign_parse_signature(text, signature);
    if (why.empty()) {
        require(!minisign_key_id_text(signature.key_id).empty() && minisign_key_id_text(signature.key_id).size() <= 16);
        require(signature.trusted_comment.find('\n') == std::string::npos);
        key.id = signature.key_id;
        MinisignResult result = minisign_verify(key, signature, text);
        require(result == MINISIGN_VALID || result == MINISIGN_BAD_SIGNATURE || result == MINISIGN_BAD_COMMENT);
    }
    return 0;
}
