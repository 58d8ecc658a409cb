// What a tolv command line asks for, and which decoder a recording needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolv {

struct Conversion {
    bool encode = true;
    std::optional<std::string> format;  // "3200", "480" or "720"; decode may leave it out
    std::string input;
    std::string output;
    bool force = false;  // replace an existing output
};

struct ParsedCommand {
    enum class Kind { convert, help, usageError };
    Kind kind;
    Conversion conversion;
    std::string error;  // for usageError: one line
};

// Parses the arguments after the program name.
ParsedCommand ParseCommand(const std::vector<std::string>& arguments);

// The text of tolv --help.
std::string HelpText();

struct DecoderChoice {
    std::string exportName;  // "DETOLV480" or "DETOLV3200"
    std::string reason;      // why, for the user
};

// The decoder for a recording whose first byte is given (nothing for an empty file): the low-rate
// decoder when the upper four bits are 1 or 2, otherwise TOLV3200.
std::string DecoderForFirstByte(std::optional<std::uint8_t> firstByte);

// Chooses the decoder for a recording of `length` bytes that starts with `head`: the first-byte
// rule first; then a stream of whole 18-byte frames whose first bytes all carry one low-rate mode
// (1 or 2, as the encoder writes them) is a low-rate stream; anything else is TOLV3200.
DecoderChoice ChooseDecoder(std::span<const std::uint8_t> head, std::uint64_t length);

// The export of a conversion whose format is known.
std::string ExportFor(const Conversion& conversion);

}  // namespace tolv
