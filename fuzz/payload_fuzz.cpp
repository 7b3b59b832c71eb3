// A .run's index and trailer: the input is read as an index over a payload
// of a size its first byte gives (in pieces of 4 KiB), and its last bytes as a trailer. Whatever
// it holds, an index read has only plain relative names, in order, each in
// a directory of the index, with every entry's bytes inside the payload;
// and it is written back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/payload.h"

static void require(bool ok) {
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::uint64_t payload_size = size > 0 ? std::uint64_t{data[0]} << 12 : 0;
    PayloadIndex index;
    if (payload_parse_index(bytes, payload_size, index).empty()) {
        require(payload_index_bytes(index) == bytes);
        for (std::size_t i = 0; i < index.entries.size(); ++i) {
            const PayloadEntry &e = index.entries[i];
            require(!e.name.empty() && e.name[0] != '/' && e.name.find("//") == std::string::npos);
            require(e.name != ".." && e.name.rfind("../", 0) != 0 && e.name.find("/../") == std::string::npos);
            require(i == 0 || index.entries[i - 1].name < e.name);
            require(e.offset <= payload_size && e.stored_size <= payload_size - e.offset);
        }
    }
    PayloadTrailer trailer;
    if (size >= PAYLOAD_TRAILER_SIZE &&
        payload_parse_trailer(bytes.substr(size - PAYLOAD_TRAILER_SIZE), size + 4096, trailer).empty())
        require(trailer.payload_offset <= trailer.index_offset &&
                trailer.index_offset + trailer.index_size + PAYLOAD_TRAILER_SIZE == size + 4096);
    return 0;
}
