#pragma once
// Text from outside (file names above all) made safe to echo on a terminal: a name may hold control
// characters that would move the cursor, clear the screen or retitle the window. They are shown as
// \xNN escapes; the C1 controls (U+0080..U+009F) too, which some terminals obey.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace quadmira::files {

inline std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            escape(c);
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string printableName(const std::filesystem::path& path) {
    return printable(path.string());
}

}  // namespace quadmira::files
