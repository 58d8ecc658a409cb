#include "tools/tolv/codec_choice.h"

#include <array>
#include <cstdio>
#include <memory>

namespace tolv {
namespace {

constexpr std::array<const char*, 3> kFormats{"3200", "480", "720"};

bool isKnownFormat(const std::string& format) {
    for (const char* known : kFormats)
        if (format == known)
            return true;
    return false;
}

std::optional<std::uint8_t> firstByteOf(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file)
        return std::nullopt;
    const int byte = std::fgetc(file.get());
    if (byte == EOF)
        return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

ParsedCommand usageError(std::string error) {
    return {ParsedCommand::Kind::usageError, {}, std::move(error)};
}

}  // namespace

std::string DecoderForFirstByte(std::optional<std::uint8_t> firstByte) {
    if (firstByte) {
        const int upper = (*firstByte & 0xF0) >> 4;
        if (upper == 1 || upper == 2)
            return "DETOLV480";
    }
    return "DETOLV3200";
}

ParsedCommand ParseCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return usageError("missing command");
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")
        return {ParsedCommand::Kind::help, {}, {}};
    const std::string& command = arguments[0];
    if (command != "encode" && command != "decode")
        return usageError("unknown command '" + command + "'");

    std::optional<std::string> format;
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h")
            return {ParsedCommand::Kind::help, {}, {}};
        if (arguments[i] == "--format") {
            if (i + 1 == arguments.size())
                return usageError("--format needs a value: 3200, 480 or 720");
            format = arguments[++i];
        } else if (arguments[i].rfind("--format=", 0) == 0) {
            format = arguments[i].substr(9);
        } else {
            paths.push_back(arguments[i]);
        }
    }
    if (format && !isKnownFormat(*format))
        return usageError("unknown format '" + *format + "' (3200, 480 or 720)");
    if (paths.size() != 2)
        return usageError(command + " needs an input and an output path");
    if (command == "encode" && !format)
        return usageError("encode needs --format 3200, 480 or 720");

    Conversion conversion{"", paths[0], paths[1]};
    if (command == "encode")
        conversion.exportName = "ENTOLV" + *format;
    else if (format)
        conversion.exportName = "DETOLV" + *format;
    else
        conversion.exportName = DecoderForFirstByte(firstByteOf(paths[0]));
    return {ParsedCommand::Kind::convert, conversion, {}};
}

std::string HelpText() {
    return "Usage:\n"
           "  tolv encode --format 3200|480|720 IN OUT\n"
           "      Encodes IN (a WAV or speech file) into a recording OUT.\n"
           "      Inputs outside 7000 to 9000 Hz are first resampled to 8000 Hz\n"
           "      through a temporary file beside IN.\n"
           "  tolv decode [--format 3200|480|720] IN OUT\n"
           "      Decodes the recording IN into a WAV file OUT (8000 Hz, mono, 16 bit).\n"
           "      Without --format the first byte of IN chooses the decoder:\n"
           "      upper four bits 1 or 2 for the low-rate decoder, otherwise TOLV3200.\n"
           "  tolv --help\n"
           "      Shows this text.\n"
           "\n"
           "The conversion runs in Transform.dll (libTransform.so). Press Esc to cancel.\n"
           "Messages go to stderr. Exit status: 0 when the conversion ran to its end,\n"
           "1 when it failed or was cancelled or the command line is wrong.\n";
}

}  // namespace tolv
