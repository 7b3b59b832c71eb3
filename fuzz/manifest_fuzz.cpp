// SHA256SUMS: the input is read as a manifest. Whatever it holds, the
// names kept are relative paths in the form path resolution gives (no
// leading "/", no "..", ".", or empty steps), each once, found again by
// lookup under a distribution's directory; errors come in line order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/manifest.h"

static void require(bool ok) {
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    manifest_reset();
    std::vector<ManifestError> errors;
    manifest_parse(text, manifest, errors);
    int last = 0;
    for (const ManifestError &e : errors) {
        require(e.line > last && !e.message.empty());
        last = e.line;
    }
    manifest.present = true;
    manifest.dir = "/dist";
    require(manifest.index.size() == manifest.entries.size());
    for (const ManifestEntry &entry : manifest.entries) {
        const std::string &name = entry.name;
        require(!name.empty() && name.find('\0') == std::string::npos);
        for (std::size_t start = 0; start <= name.size();) {
            std::size_t end = name.find('/', start);
            if (end == std::string::npos)
                end = name.size();
            std::string step = name.substr(start, end - start);
            require(!step.empty() && step != "." && step != "..");
            start = end + 1;
        }
        const Sha256Digest *expected = nullptr;
        ManifestLookup found = manifest_lookup("/dist/" + name, expected);
        require(name == MANIFEST_NAME ? found == MANIFEST_UNCHECKED
                                      : found == MANIFEST_LISTED && *expected == entry.digest);
    }
    manifest_reset();
    return 0;
}
