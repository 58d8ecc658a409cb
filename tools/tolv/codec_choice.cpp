#include "tools/tolv/codec_choice.h"

#include <CLI/CLI.hpp>

#include "codec/lowrate/tolv_frame.h"

namespace tolv {
namespace {

const std::vector<std::string> kFormats{"3200", "480", "720"};

bool consistentLowRateFrames(std::span<const std::uint8_t> head, std::uint64_t length) {
    if (head.empty() || length < lowrate::kFrameBytes || length % lowrate::kFrameBytes != 0)
        return false;
    const int mode = lowrate::modeOfFirstByte(head[0]);
    if (mode != lowrate::kTolv480Mode && mode != lowrate::kTolv720Mode)
        return false;
    for (std::size_t at = 0; at < head.size(); at += lowrate::kFrameBytes)
        if (lowrate::modeOfFirstByte(head[at]) != mode)
            return false;
    return true;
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

DecoderChoice ChooseDecoder(std::span<const std::uint8_t> head, std::uint64_t length) {
    const std::optional<std::uint8_t> first =
        head.empty() ? std::nullopt : std::optional<std::uint8_t>(head[0]);
    if (DecoderForFirstByte(first) == "DETOLV480")
        return {"DETOLV480", "its first byte's upper four bits are 1 or 2"};
    if (consistentLowRateFrames(head, length))
        return {"DETOLV480", "it consists of whole 18-byte frames of one low-rate mode"};
    return {"DETOLV3200", "it is neither a low-rate stream by its first byte nor by its frames"};
}

std::string ExportFor(const Conversion& conversion) {
    return (conversion.encode ? "ENTOLV" : "DETOLV") + conversion.format.value_or("3200");
}

ParsedCommand ParseCommand(const std::vector<std::string>& arguments) {
    CLI::App app{"tolv"};
    app.require_subcommand(1);
    Conversion conversion;
    std::string format;
    const auto addCommand = [&](const char* name, bool formatRequired) {
        CLI::App* command = app.add_subcommand(name);
        CLI::Option* option =
            command->add_option("--format", format)->check(CLI::IsMember(kFormats));
        if (formatRequired)
            option->required();
        command->add_flag("-y,--force", conversion.force);
        command->add_option("IN", conversion.input)->required();
        command->add_option("OUT", conversion.output)->required();
        return command;
    };
    const CLI::App* encode = addCommand("encode", true);
    addCommand("decode", false);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {ParsedCommand::Kind::help, {}, {}};
    } catch (const CLI::ParseError& error) {
        return {ParsedCommand::Kind::usageError, {}, error.what()};
    }
    conversion.encode = encode->parsed();
    if (!format.empty())
        conversion.format = format;
    return {ParsedCommand::Kind::convert, conversion, {}};
}

std::string HelpText() {
    return "Usage:\n"
           "  tolv encode --format 3200|480|720 IN OUT\n"
           "      Encodes IN (a WAV or speech file) into a recording OUT.\n"
           "      Inputs outside 7000 to 9000 Hz are resampled to 8000 Hz while they\n"
           "      are encoded.\n"
           "  tolv decode [--format 3200|480|720] IN OUT\n"
           "      Decodes the recording IN into a WAV file OUT (8000 Hz, mono, 16 bit).\n"
           "      Without --format the decoder is chosen from IN: upper four bits of the\n"
           "      first byte 1 or 2, or whole 18-byte frames of one low-rate mode, for the\n"
           "      low-rate decoder; otherwise TOLV3200.\n"
           "  tolv --help\n"
           "      Shows this text.\n"
           "\n"
           "Options:\n"
           "  --format=F     the recording's format (3200, 480 or 720)\n"
           "  -y, --force    replace OUT when it exists\n"
           "\n"
           "The conversion runs in Transform.dll (libTransform.so). On a terminal a bar\n"
           "shows its progress, and Esc cancels it when stdin is that terminal.\n"
           "OUT is written only when the conversion completes. Messages go to stderr.\n"
           "Exit status: 0 when the conversion ran to its end, 1 when it failed or was\n"
           "cancelled, 2 when the command line is wrong.\n";
}

}  // namespace tolv
