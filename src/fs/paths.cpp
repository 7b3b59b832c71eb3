// Pure helpers that take DOS-style paths apart and build them.
#include "fs/paths.h"

bool is_separator(int ch) { return ch == '/' || ch == '\\' || ch == ':'; }

std::size_t name_part(const std::string &path, bool trailing_counts) {
    std::size_t result = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (is_separator(static_cast<unsigned char>(path[i])) && (trailing_counts || i + 1 != path.size()))
            result = i + 1;
    return result;
}

// An empty path stays empty: the bare name then means the current directory.
void append_separator(std::string &path) {
    if (!path.empty() && !is_separator(static_cast<unsigned char>(path.back())))
        path += '\\';
}

bool has_wildcard(const std::string &path) { return path.find_first_of("*?") != std::string::npos; }

bool has_stray_colon(const std::string &path) {
    std::size_t colon = path.find(':');
    if (colon == 1)
        colon = path.find(':', 2);
    return colon != std::string::npos;
}
