// The .run formats: the trailer and the index written and read back, and
// the damage each reader must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/payload.h"

namespace {

// Every entry's stored_size equals its size, and the first hash byte is set to the size (truncated
// to a byte), so each entry can be recognised after the round trip.
PayloadEntry entry(const std::string &name, PayloadKind kind, std::uint64_t size = 0, std::uint64_t offset = 0) {
    PayloadEntry e;
    e.name = name;
    e.kind = kind;
    // Files get 0644 and directories and links 0755; both stay inside the permission bits the
    // parser accepts.
    e.mode = kind == PAYLOAD_FILE ? 0644 : 0755;
    e.mtime = 1700000000;
    e.size = size;
    e.stored_size = size;
    e.offset = offset;
    e.sha256[0] = static_cast<unsigned char>(size);
    return e;
}

// The sample obeys every rule the parser checks. Names are in ascending order, each file or link
// follows its directory, and the data ranges sit end to end: bin/tool at 0..10, install.dat at
// 10..15, link at 15..23.
PayloadIndex sample() {
    PayloadIndex index;
    index.date = 1700000001;
    index.product = "hello-1.0";
    index.installer = "Kestov Install 2.3";
    index.entries = {entry("bin", PAYLOAD_DIR), entry("bin/tool", PAYLOAD_FILE, 10, 0),
                     entry("empty", PAYLOAD_DIR), entry("install.dat", PAYLOAD_FILE, 5, 10),
                     entry("link", PAYLOAD_LINK, 8, 15)};
    return index;
}

// 10 + 5 + 8 = 23, so the last range ends exactly at the end of the payload; any larger offset
// goes past it.
constexpr std::uint64_t PAYLOAD_SIZE = 23;

// Serializes and parses back, returning only the reason. An empty string means the index was
// accepted.
std::string parse_why(const PayloadIndex &index, std::uint64_t payload_size = PAYLOAD_SIZE) {
    PayloadIndex read;
    return payload_parse_index(payload_index_bytes(index), payload_size, read);
}

}  // namespace

TEST(Payload, IndexAndTrailerReadBackAsWritten) {
    PayloadIndex read;
    ASSERT_EQ(payload_parse_index(payload_index_bytes(sample()), PAYLOAD_SIZE, read), "");
    EXPECT_EQ(read.date, 1700000001u);
    EXPECT_EQ(read.product, "hello-1.0");
    EXPECT_EQ(read.installer, "Kestov Install 2.3");
    ASSERT_EQ(read.entries.size(), 5u);
    EXPECT_EQ(read.entries[1].name, "bin/tool");
    // The first hash byte of bin/tool was set from its size of 10 by entry, so this checks that
    // the hash bytes survive.
    EXPECT_EQ(read.entries[1].sha256[0], 10);
    EXPECT_EQ(read.entries[4].kind, PAYLOAD_LINK);
    EXPECT_EQ(read.entries[3].offset, 10u);

    // The file must be exactly 1023 + 200 + PAYLOAD_TRAILER_SIZE bytes for this trailer to fit;
    // one byte more or less is refused in the next test.
    PayloadTrailer trailer{1000, 1023, 200, {}};
    trailer.index_sha256[5] = 7;
    std::string bytes = payload_trailer_bytes(trailer);
    ASSERT_EQ(bytes.size(), PAYLOAD_TRAILER_SIZE);
    // The trailer ends in a fixed 8-character mark, which is what lets a reader find a payload at
    // the end of the file.
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "KSTVRUN1");
    PayloadTrailer back;
    EXPECT_EQ(payload_parse_trailer(bytes, 1023 + 200 + PAYLOAD_TRAILER_SIZE, back), "");
    EXPECT_EQ(back.payload_offset, 1000u);
    EXPECT_EQ(back.index_sha256, trailer.index_sha256);
}

// A file cut short or added to no longer fits its trailer.
TEST(Payload, TrailerThatDoesNotFitTheFileIsRefused) {
    PayloadTrailer trailer{1000, 1023, 200, {}};
    std::string bytes = payload_trailer_bytes(trailer);
    const std::uint64_t whole = 1023 + 200 + PAYLOAD_TRAILER_SIZE;
    PayloadTrailer back;
    const std::string NOT_FITTING = "the payload's trailer does not fit the file (cut short, or added to)";
    EXPECT_EQ(payload_parse_trailer(bytes, whole + 1, back), NOT_FITTING);
    EXPECT_EQ(payload_parse_trailer(bytes, whole - 1, back), NOT_FITTING);
    EXPECT_EQ(payload_parse_trailer(bytes, 10, back), NOT_FITTING);
    // Shifting every byte by one destroys the final mark, and that check comes before the size
    // check, so the reason is "no payload at its end".
    EXPECT_EQ(payload_parse_trailer(bytes.substr(1) + "x", whole, back), "no payload at its end");
    std::string other_version = bytes;
    // Byte 56 of the trailer holds the format version; any value other than the one written is
    // refused with its own reason.
    other_version[56] = 2;
    EXPECT_EQ(payload_parse_trailer(other_version, whole, back), "a payload of another format version");
    PayloadTrailer backwards{1100, 1023, 200, {}};
    // A payload_offset of 1100, greater than the second field's 1023, is refused as not fitting
    // even though the file length itself matches.
    EXPECT_EQ(payload_parse_trailer(payload_trailer_bytes(backwards), whole, back), NOT_FITTING);
}

// Each case changes one field of the valid sample. Entry numbers in the reasons count from 1, so
// entries[3] is reported as "entry 4".
TEST(Payload, DamagedOrUnsafeIndexesAreRefused) {
    struct Case {
        const char *what;
        std::function<void(PayloadIndex &)> change;
        std::string why;
    };
    const std::string DAMAGED = "the index is damaged";
    // Swapping entries 3 and 4 puts "link" before "install.dat", so install.dat is named as out of
    // order. A duplicate name fails the same way, so order must be strictly ascending. An offset
    // near 2^64 whose end would wrap is refused like one past the payload. Mode 010000 sets a bit
    // outside the permission bits.
    const Case cases[] = {
        {"a name climbing out", [](PayloadIndex &i) { i.entries[3].name = "../install.dat"; },
         "the index is damaged: entry 4"},
        {"an absolute name", [](PayloadIndex &i) { i.entries[0].name = "/bin"; }, "the index is damaged: entry 1"},
        {"an empty step", [](PayloadIndex &i) { i.entries[1].name = "bin//tool"; }, "the index is damaged: entry 2"},
        {"names out of order", [](PayloadIndex &i) { std::swap(i.entries[3], i.entries[4]); },
         "the index is damaged: \"install.dat\" out of order"},
        {"a name twice", [](PayloadIndex &i) { i.entries[3].name = "empty"; },
         "the index is damaged: \"empty\" out of order"},
        {"a file past the payload", [](PayloadIndex &i) { i.entries[3].offset = PAYLOAD_SIZE - 4; },
         "the index is damaged: \"install.dat\""},
        {"a size that wraps", [](PayloadIndex &i) { i.entries[3].offset = ~std::uint64_t{0} - 2; },
         "the index is damaged: \"install.dat\""},
        {"stored bytes other than its size", [](PayloadIndex &i) { i.entries[3].stored_size = 4; },
         "the index is damaged: \"install.dat\""},
        {"a file in no directory", [](PayloadIndex &i) { i.entries[1].name = "bio/tool"; },
         "the index is damaged: \"bio/tool\" is not in a directory of the payload"},
        {"a file inside a file", [](PayloadIndex &i) { i.entries[4].name = "install.dat/x"; },
         "the index is damaged: \"install.dat/x\" is not in a directory of the payload"},
        {"an unknown kind", [](PayloadIndex &i) { i.entries[3].kind = static_cast<PayloadKind>(3); },
         "the index is damaged: entry 4"},
        {"set-user-ID and more", [](PayloadIndex &i) { i.entries[3].mode = 010000; }, "the index is damaged: entry 4"},
    };
    for (const Case &c : cases) {
        PayloadIndex index = sample();
        c.change(index);
        EXPECT_EQ(parse_why(index), c.why) << c.what;
    }
    // Bytes cut, added or claiming more entries than they hold.
    std::string bytes = payload_index_bytes(sample());
    PayloadIndex read;
    // Cutting off the last byte or adding one gives only the bare DAMAGED reason, with no entry
    // named.
    EXPECT_EQ(payload_parse_index(bytes.substr(0, bytes.size() - 1), PAYLOAD_SIZE, read), DAMAGED);
    EXPECT_EQ(payload_parse_index(bytes + "x", PAYLOAD_SIZE, read), DAMAGED);
    std::string many = bytes;
    // 8 + 8 + 2 + 9 + 2 + 18 = 47 with the sample's strings: two 8-byte fields, then the product
    // and the installer each preceded by 2 bytes.
    std::size_t count_at = 8 + 8 + 2 + sample().product.size() + 2 + sample().installer.size();
    // Setting the fourth byte of the count makes it claim far more entries than the bytes that
    // follow can hold.
    many[count_at + 3] = '\x7f';
    EXPECT_EQ(payload_parse_index(many, PAYLOAD_SIZE, read), DAMAGED);
}

// A link's target is resolved from the link's own directory and must stay inside the payload.
// "../install.dat" from bin/l ends at install.dat, inside, while "x/../../../.." from a/b/l climbs
// above the top. Empty and absolute targets are refused.
TEST(Payload, LinksMustStayInside) {
    struct Case {
        const char *link, *target;
        bool inside;
    };
    const Case cases[] = {
        {"link", "bin/tool", true},      {"bin/l", "../install.dat", true}, {"bin/l", "./tool", true},
        {"link", "../outside", false},   {"bin/l", "../../x", false},       {"link", "/etc/passwd", false},
        {"a/b/l", "../../c", true},      {"a/b/l", "x/../../../..", false}, {"link", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(payload_link_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}
