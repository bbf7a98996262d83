/*
 * Builds a CLI11 validator that accepts only a decimal whole number within an inclusive range and
 * otherwise returns an error text naming that range; an empty result means the value passed.
 */
#include "cli/control_options.h"

#include <charconv>
#include <string>

namespace quadmira::cli {

CLI::Validator wholeNumberIn(int lowest, int highest) {
    const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
    return CLI::Validator(
        [lowest, highest, range](std::string& text) -> std::string {
            int value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars must consume the whole text, so "5x", " 5", "+5" and "" all fail here, as
            // does a number beyond int's range.
            if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
                return "'" + text + "' is not a whole number (expected " + range + ")";
            }
            if (value < lowest || value > highest) return text + " is out of range (expected " + range + ")";
            return std::string();
        },
        range);
}

}  // namespace quadmira::cli
