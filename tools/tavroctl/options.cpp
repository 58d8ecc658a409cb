/*
 * Sorts command-line words into positional words, options with values and flags, checked against
 * the two given sets. Values are read back as text or as numbers within bounds. An unknown option,
 * a missing value or a bad number ends in UsageError.
 */
#include "tools/tavroctl/options.h"

#include <charconv>

namespace tavroctl {

std::optional<std::string> ParsedOptions::value(const std::string& key) const {
    auto found = values.find(key);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::uint32_t> ParsedOptions::number(const std::string& key, std::uint32_t min,
                                                   std::uint32_t max) const {
    auto text = value(key);
    // A missing option gives nothing rather than an error; only a value that is present and bad
    // throws.
    if (!text)
        return std::nullopt;
    std::uint32_t parsed = 0;
    // from_chars takes no sign and no leading space. Trailing text, as in "12x", leaves end short
    // and is refused, and so is a value too large for 32 bits or outside [min, max].
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    if (error != std::errc{} || end != text->data() + text->size() || parsed < min || parsed > max)
        throw UsageError(key + " wants a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not \"" + *text + "\"");
    return parsed;
}

ParsedOptions parseOptions(std::span<const std::string> arguments,
                           const std::set<std::string>& valueOptions,
                           const std::set<std::string>& flagOptions) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Any word without the leading "--" is positional, including "-". A value option takes the
        // next word even when that word starts with "--".
        if (!word.starts_with("--")) {
            parsed.positional.push_back(word);
        } else if (valueOptions.count(word) != 0) {
            if (i + 1 >= arguments.size())
                throw UsageError(word + " needs a value");
            // Repeating a value option keeps its last value.
            parsed.values[word] = arguments[++i];
        } else if (flagOptions.count(word) != 0) {
            parsed.flags.insert(word);
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    return parsed;
}

}  // namespace tavroctl
