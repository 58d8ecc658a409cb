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
    bool force = false;        // replace an existing output
    bool forceFormat = false;  // decode as format even when the first byte names another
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

// The decoder for a recording whose first byte is given (an empty file decodes as TOLV3200): a
// TOLV3200 stream never stores its first codeword, so the upper four bits are 0; a low-rate
// frame begins with its mode, 1 or 2, in the top two bits (0x40 to 0xBF). Nothing for any other
// byte.
std::optional<std::string> DecoderForFirstByte(std::optional<std::uint8_t> firstByte);

// The decoder for a recording that starts with head, with the reason for the user; an empty
// export name when the first byte tells no stream.
DecoderChoice ChooseDecoder(std::span<const std::uint8_t> head);

// Why a recording that starts with head is no stream of format (3200, 480 or 720), for the user;
// nothing when its first byte agrees with the format or names none.
std::optional<std::string> FormatMismatch(const std::string& format,
                                          std::span<const std::uint8_t> head);

// The export of a conversion whose format is known.
std::string ExportFor(const Conversion& conversion);

}  // namespace tolv
