/*
 * Works out what a tolv command line asks for and which decoder export a recording needs.
 * ParseCommand builds an encode and a decode subcommand with CLI11 that share one Conversion, and
 * it returns help, a usage error, or a conversion. DecoderForFirstByte reads only a recording's
 * first byte and maps it to DETOLV3200, DETOLV480, or nothing. ChooseDecoder and FormatMismatch
 * build on it to give the user a reason or refuse a --format. ExportFor then names the library
 * export for a conversion whose format is set.
 */
#include "tools/tolv/codec_choice.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "codec/lowrate/tolv_frame.h"

namespace tolv {
namespace {

// These are the --format values both subcommands accept through CLI::IsMember.
const std::vector<std::string> kFormats{"3200", "480", "720"};

// The first byte of a stream of a low-rate frames carries its mode in the top two bits.
bool beginsLowRateFrame(std::uint8_t firstByte) {
    // Only the TOLV480 and TOLV720 modes count; any other mode value begins no low-rate frame.
    const int mode = lowrate::modeOfFirstByte(firstByte);
    return mode == lowrate::kTolv480Mode || mode == lowrate::kTolv720Mode;
}

}  // namespace

std::optional<std::string> DecoderForFirstByte(std::optional<std::uint8_t> firstByte) {
    // The TOLV3200 test comes first, so a byte such as 0x0A, or a missing byte, is never tested
    // for a low-rate mode.
    if (!firstByte || (*firstByte & 0xF0) == 0)
        return "DETOLV3200";
    // Both low-rate modes lead to DETOLV480, so a TOLV720 recording is never told apart from a
    // TOLV480 one here.
    if (beginsLowRateFrame(*firstByte))
        return "DETOLV480";
    return std::nullopt;
}

DecoderChoice ChooseDecoder(std::span<const std::uint8_t> head) {
    const std::optional<std::uint8_t> first =
        head.empty() ? std::nullopt : std::optional<std::uint8_t>(head[0]);
    const auto decoder = DecoderForFirstByte(first);
    // first is set here, because a missing first byte always gives DETOLV3200.
    if (!decoder) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(*first));
        return {"", std::string("its first byte ") + hex +
                        " begins neither a TOLV3200 nor a low-rate stream; give --format"};
    }
    // The reasons are checked in this order because an empty head and a byte with zero upper bits
    // both lead to DETOLV3200.
    if (*decoder == "DETOLV480")
        return {*decoder, "its first byte carries a low-rate mode (0x40 to 0xBF)"};
    if (!first)
        return {*decoder, "it is empty"};
    return {*decoder, "its first byte's upper four bits are 0"};
}

std::optional<std::string> FormatMismatch(const std::string& format,
                                          std::span<const std::uint8_t> head) {
    if (head.empty())
        return std::nullopt;
    const auto named = DecoderForFirstByte(head[0]);
    // Both "480" and "720" expect DETOLV480. For example, format "480" with a first byte of 0x05
    // gives DETOLV3200 as named, which does not match and so produces a message.
    const std::string wanted = format == "3200" ? "DETOLV3200" : "DETOLV480";
    // A byte that names no stream is not held against any format.
    if (!named || *named == wanted)
        return std::nullopt;
    const char* namedStream =
        *named == "DETOLV3200" ? "a TOLV3200 stream" : "a low-rate (TOLV480 or TOLV720) stream";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(head[0]));
    return std::string("its first byte ") + hex + " begins " + namedStream + ", not a TOLV" +
           format + " one; give --force-format to decode it as TOLV" + format + " all the same";
}

std::string ExportFor(const Conversion& conversion) {
    // Gives "ENTOLV720" for encoding with format 720, and "DETOLV3200" for decoding with no format
    // set.
    return (conversion.encode ? "ENTOLV" : "DETOLV") + conversion.format.value_or("3200");
}

ParsedCommand ParseCommand(const std::vector<std::string>& arguments) {
    CLI::App app{"tolv"};
    app.require_subcommand(1);
    Conversion conversion;
    std::string format;
    // Both subcommands write into the same format string and Conversion; require_subcommand(1)
    // lets only one of them be parsed.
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
    // encode requires --format, and only decode gets --force-format.
    const CLI::App* encode = addCommand("encode", true);
    addCommand("decode", false)->add_flag("--force-format", conversion.forceFormat);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {ParsedCommand::Kind::help, {}, {}};
    } catch (const CLI::ParseError& error) {
        return {ParsedCommand::Kind::usageError, {}, error.what()};
    }
    // encode->parsed() is false after decode, so encode ends up false only when decode ran.
    conversion.encode = encode->parsed();
    // An empty format string leaves format unset, which later starts detection by the first byte.
    if (!format.empty())
        conversion.format = format;
    return {ParsedCommand::Kind::convert, conversion, {}};
}

// The help text repeats the first-byte rules of DecoderForFirstByte and the exit statuses of main,
// so it must change along with them.
std::string HelpText() {
    return "Usage:\n"
           "  tolv encode --format 3200|480|720 IN OUT\n"
           "      Encodes IN (a WAV or speech file) into a recording OUT.\n"
           "      Inputs outside 7000 to 9000 Hz are resampled to 8000 Hz while they\n"
           "      are encoded.\n"
           "  tolv decode [--format 3200|480|720] IN OUT\n"
           "      Decodes the recording IN into a WAV file OUT (8000 Hz, mono, 16 bit).\n"
           "      Without --format the decoder is chosen by the first byte of IN: upper\n"
           "      four bits 0 for TOLV3200, 0x40 to 0xBF for the low-rate decoder; any\n"
           "      other first byte needs --format. A --format that the first byte\n"
           "      contradicts is refused unless --force-format is given.\n"
           "  tolv --help\n"
           "      Shows this text.\n"
           "\n"
           "Options:\n"
           "  --format=F     the recording's format (3200, 480 or 720)\n"
           "  -y, --force    replace OUT when it exists (a symbolic link: the file it names)\n"
           "  --force-format decode as --format says whatever the first byte names\n"
           "\n"
           "The conversion runs in Transform.dll (libTransform.so). On a terminal a bar\n"
           "shows its progress, and Esc cancels it when stdin is that terminal.\n"
           "OUT is written only when the conversion completes. Messages go to stderr.\n"
           "A WAV file shorter than its header says is encoded as far as it goes, with\n"
           "a warning. An input that is no regular file (a pipe) is copied into $TMPDIR\n"
           "first, once its first bytes show that it can be converted.\n"
           "OUT may be a device or FIFO (such as /dev/stdout): it is written, not replaced.\n"
           "Exit status: 0 when the conversion ran to its end, 1 when it failed or Esc\n"
           "cancelled it, 2 when the command line is wrong, 128 + the signal's number\n"
           "when SIGINT (130), SIGTERM (143) or SIGHUP (129) stopped it before OUT\n"
           "was written; such a signal that comes later stops nothing.\n";
}

}  // namespace tolv
