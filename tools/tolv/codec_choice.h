// What a tolv command line asks for: the export of "Transform.dll" to call and its two paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolv {

struct Conversion {
    std::string exportName;  // e.g. "ENTOLV3200"
    std::string input;
    std::string output;
};

struct ParsedCommand {
    enum class Kind { convert, help, usageError };
    Kind kind;
    Conversion conversion;
    std::string error;  // for usageError
};

// The decoder for a recording whose first byte is given (nothing for an empty or unreadable
// file): the low-rate decoder when the upper four bits are 1 or 2, otherwise TOLV3200.
std::string DecoderForFirstByte(std::optional<std::uint8_t> firstByte);

// Parses the arguments after the program name. Decoding without --format reads the input's
// first byte to choose the decoder.
ParsedCommand ParseCommand(const std::vector<std::string>& arguments);

// The text of tolv --help.
std::string HelpText();

}  // namespace tolv
