// Command-line options of the form "--key value" after positional words.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavroctl {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParsedOptions {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // options that take a value
    std::set<std::string> flags;                // options without one

    std::optional<std::string> value(const std::string& key) const;
    // A whole number in [min, max]; throws UsageError otherwise.
    std::optional<std::uint32_t> number(const std::string& key, std::uint32_t min,
                                        std::uint32_t max) const;
    bool flag(const std::string& key) const { return flags.count(key) != 0; }
};

// Throws UsageError for an unknown option or a missing value.
ParsedOptions parseOptions(std::span<const std::string> arguments,
                           const std::set<std::string>& valueOptions,
                           const std::set<std::string>& flagOptions);

}  // namespace tavroctl
