// tolv: the codec library's conversions from the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device/cancellation.h"
#include "app/device/stop_on_signals.h"
#include "common/atomic_file.h"
#include "common/temporary_files.h"
#include "platform/user/debug_output.h"
#include "platform/user/message_box.h"
#include "platform/user/messages.h"
#include "platform/user/modules.h"
#include "progress/terminal_progress.h"
#include "tools/tolv/codec_choice.h"
#include "tools/tolv/input_checks.h"
#include "tools/tolv/job_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryName = "Transform.dll";
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
// ASCII ESC, posted as a WM_CHAR message to stand for the Esc key.
constexpr WPARAM kEscapeCharacter = 27;

using ConversionEntry = int (*)(const char* input, const char* output);

// Owns a loaded module for the duration of one conversion.
class LoadedLibrary {
public:
    // A null module means loading failed; the caller checks get(), and the destructor frees only a
    // loaded module.
    explicit LoadedLibrary(const char* name) : module_(LoadLibraryA(name)) {}
    ~LoadedLibrary() {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

void complain(const std::string& text) {
    // The progress line is cleared first, so the message does not run into the bar.
    progress::terminal::ClearLine();
    std::fprintf(stderr, "tolv: %s\n", text.c_str());
}

// The library's message boxes as lines on stderr; counts them, so that a failure the library
// gave no reason for can be explained.
class MessagesOnStderr {
public:
    MessagesOnStderr()
        : previous_(platform::user::setMessageBoxPresenter(
              [this](const platform::user::MessageBoxRequest& request) {
                  // Trailing newlines and spaces are cut, because complain adds its own newline.
                  std::string text = request.text;
                  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                      text.pop_back();
                  complain(text);
                  ++shown_;
                  // Gives back the default answer for the box type, so the library goes on without
                  // a user to ask.
                  return platform::user::defaultAnswer(request.type);
              })) {}
    // Puts back the presenter that was in place before, so the hook lasts only as long as this
    // object.
    ~MessagesOnStderr() { platform::user::setMessageBoxPresenter(previous_); }
    MessagesOnStderr(const MessagesOnStderr&) = delete;
    MessagesOnStderr& operator=(const MessagesOnStderr&) = delete;
    int shown() const { return shown_; }

private:
    platform::user::MessageBoxPresenter previous_;
    int shown_ = 0;
};

// The library's diagnostic remarks (" OverFlow") as lines of tolv's own, each on a line of its
// own beside the progress bar.
class DiagnosticsOnStderr {
public:
    DiagnosticsOnStderr()
        : previous_(platform::user::setDebugOutputSink([](std::string_view text) {
              // Spaces and newlines are cut from both ends; a remark made only of them prints
              // nothing.
              const auto begin = text.find_first_not_of(" \n");
              const auto end = text.find_last_not_of(" \n");
              if (begin != std::string_view::npos)
                  complain(std::string(text.substr(begin, end - begin + 1)));
          })) {}
    ~DiagnosticsOnStderr() { platform::user::setDebugOutputSink(previous_); }
    DiagnosticsOnStderr(const DiagnosticsOnStderr&) = delete;
    DiagnosticsOnStderr& operator=(const DiagnosticsOnStderr&) = delete;

private:
    platform::user::DebugOutputSink previous_;
};

std::string reason() {
    return std::strerror(errno);
}

// One line for a failure the library gave no message for.
std::string unexplainedFailure(const std::string& exportName, const std::string& input) {
    std::uint64_t length = 0;
    // input is the path given to the library, which may be the temporary copy of a stream.
    const std::vector<std::uint8_t> bytes = tolv::FileHead(input, length);
    // Only an encode export reading a RIFF input gets the WAV-specific line; every other case
    // names the export.
    if (exportName.starts_with("EN") && tolv::StartsWithRiff(bytes))
        return input +
               ": incomplete or damaged WAV file (no complete \"fmt \" chunk of 16 bytes "
               "or no \"data\" chunk)";
    return exportName + " did not complete";
}

// Copies the whole content of the file at source into the file of path, opened for writing.
bool copyInto(const std::string& source, const std::string& path) {
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    // O_WRONLY without O_CREAT or O_TRUNC only opens an existing target, which suits the device or
    // FIFO this is used for.
    const int to = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (to < 0) {
        ::close(from);
        return false;
    }
    std::array<char, 65536> block{};
    bool good = true;
    for (off_t at = 0; good;) {
        // pread at an explicit offset keeps the read position in at; 0 ends the copy successfully
        // and a negative result fails it.
        const ssize_t got = ::pread(from, block.data(), block.size(), at);
        if (got <= 0) {
            good = got == 0;
            break;
        }
        at += got;
        for (ssize_t put = 0; good && put < got;) {
            const ssize_t wrote =
                ::write(to, block.data() + put, static_cast<std::size_t>(got - put));
            // An interrupted write is retried with nothing added to put; a write of 0 bytes fails
            // the copy.
            good = wrote > 0 || (wrote < 0 && errno == EINTR);
            put += std::max<ssize_t>(wrote, 0);
        }
    }
    ::close(from);
    // The close result of to is part of success, because a write can surface its error only at
    // close.
    return ::close(to) == 0 && good;
}

bool sameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    // stat follows symbolic links, so a link pointing at the input counts as the same file; a
    // missing output gives false.
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A run that a signal ended: the signal's exit status.
int interrupted(int signal, const std::string& output) {
    complain(std::string("cancelled (") + strsignal(signal) + "); " + output + " was not written");
    // For example, SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    return 128 + signal;
}

int runConversion(tolv::Conversion conversion) {
    // In place before any file of this run exists, so a signal always ends the run the way Esc
    // does and every temporary file goes with it.
    device::CancellationToken stop;
    const device::StopOnSignals signals(stop);
    // The library looks for Esc in this thread's queue while it converts.
    const device::StopCallback escape(stop, [thread = GetCurrentThreadId()] {
        PostThreadMessageA(thread, WM_CHAR, kEscapeCharacter, 0);
    });
    // Passed to StreamInput so that a signal ends reading and copying of a stream.
    const auto stopped = [&stop] { return stop.stopRequested(); };
    struct stat input {};
    if (::stat(conversion.input.c_str(), &input) != 0) {
        complain("cannot open " + conversion.input + ": " + reason());
        return kFailed;
    }
    if (S_ISDIR(input.st_mode)) {
        complain(conversion.input + " is a directory, not a file");
        return kFailed;
    }
    if (sameFile(conversion.input, conversion.output)) {
        complain(conversion.output + " is the input file");
        return kFailed;
    }
    struct stat output {};
    bool writeThrough = false;
    if (::stat(conversion.output.c_str(), &output) == 0) {
        if (S_ISDIR(output.st_mode)) {
            complain(conversion.output + " is a directory");
            return kFailed;
        }
        // A device, FIFO or socket (/dev/stdout into a pipe) is written to, never replaced.
        writeThrough = !S_ISREG(output.st_mode);
        // An existing regular output needs --force; a device or FIFO is always written to.
        if (!writeThrough && !conversion.force) {
            complain(conversion.output + " exists; give --force (-y) to replace it");
            return kFailed;
        }
    }

    // The input is judged by its first bytes before anything is done with it: a stream is
    // copied only once they show that it can be converted.
    std::string errorText;
    std::optional<tolv::StreamInput> stream;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> head;
    if (S_ISREG(input.st_mode)) {
        // Opening here gets the real errno text, because FileHead returns an empty head without a
        // reason.
        if (const int fd = ::open(conversion.input.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
            complain("cannot open " + conversion.input + ": " + reason());
            return kFailed;
        } else {
            ::close(fd);
        }
        head = tolv::FileHead(conversion.input, length);
    } else {
        stream.emplace();
        if (!stream->open(conversion.input, errorText, stopped)) {
            // A stop is reported with the signal's exit status, not as an ordinary failure.
            if (stop.stopRequested())
                return interrupted(stop.reason(), conversion.output);
            complain(errorText);
            return kFailed;
        }
        head.assign(stream->head().begin(), stream->head().end());
    }
    if (conversion.encode) {
        // A regular file that is no audio gets the library's own message.
        if (stream && !tolv::StartsAsAudio(head)) {
            complain(conversion.input + " is neither a WAV file nor a speech file (it starts " +
                     "with neither \"RIFF\" nor the speech file's bytes 00 FF 00 FF)");
            return kFailed;
        }
    } else {
        // A WAV input given to decode is refused before any detection.
        if (tolv::StartsWithRiff(head)) {
            complain(conversion.input +
                     " is a WAV file, not a recording (are IN and OUT the wrong way round?)");
            return kFailed;
        }
        if (!conversion.format) {
            const tolv::DecoderChoice choice = tolv::ChooseDecoder(head);
            if (choice.exportName.empty()) {
                complain("cannot tell the format of " + conversion.input + ": " + choice.reason);
                return kFailed;
            }
            // Detection yields only 480 or 3200; a TOLV720 recording needs --format 720.
            conversion.format = choice.exportName == "DETOLV480" ? "480" : "3200";
            complain("decoding with " + choice.exportName + ": " + choice.reason);
        } else if (!conversion.forceFormat) {
            // With --format and no --force-format, a first byte that names the other stream family
            // refuses the run.
            if (const auto mismatch = tolv::FormatMismatch(*conversion.format, head)) {
                complain("not decoding " + conversion.input + " as TOLV" + *conversion.format +
                         ": " + *mismatch);
                return kFailed;
            }
        }
    }
    std::unique_ptr<common::TemporaryFile> inputCopy;
    if (stream) {
        inputCopy = stream->copy(errorText, stopped);
        if (!inputCopy) {
            if (stop.stopRequested())
                return interrupted(stop.reason(), conversion.output);
            complain(errorText);
            return kFailed;
        }
        // Closes the stream's descriptor once its whole content is in the copy.
        stream.reset();
        std::error_code error;
        // For a stream, the length used by the WAV check is the size of the copy.
        length = fs::file_size(inputCopy->path(), error);
    }
    const std::string libraryInput = inputCopy ? inputCopy->path().string() : conversion.input;
    // Only a warning: the run goes on and encodes as far as the file reaches.
    if (conversion.encode)
        if (const auto missing = tolv::MissingWavBytes(head, length))
            complain("warning: " + conversion.input + " ends " + std::to_string(*missing) +
                     " bytes before the end of the samples its header announces; it is "
                     "encoded as far as it goes");
    // format is set by now for both encode and decode, so the export name matches the chosen
    // format.
    const std::string exportName = tolv::ExportFor(conversion);

    // The writer goes back to the header at the end, so a written-through output is staged in
    // the temporary folder and copied once complete.
    std::unique_ptr<common::TemporaryFile> throughCopy;
    std::optional<common::AtomicFile> staged;
    std::string stagedPath;
    if (writeThrough) {
        throughCopy = std::make_unique<common::TemporaryFile>("tolv-output");
        if (!throughCopy->valid()) {
            complain(throughCopy->problem());
            return kFailed;
        }
        stagedPath = throughCopy->path().string();
    } else {
        // An output that is not written through is staged beside its final path and put in place
        // by commit.
        staged.emplace(fs::path(conversion.output));
        if (!staged->valid()) {
            complain("cannot create a file beside " + conversion.output + ": " +
                     std::strerror(staged->error()));
            return kFailed;
        }
        stagedPath = staged->writablePath();
    }
    // The hooks and progressComponent are created before the library and so destroyed after it,
    // which keeps them in place until it is freed.
    const MessagesOnStderr messages;
    const DiagnosticsOnStderr diagnostics;
    const platform::user::ScopedModule progressComponent("progress.dll",
                                                         progress::terminal::Exports());
    const LoadedLibrary library(kLibraryName);
    if (library.get() == nullptr) {
        complain(std::string("Can not load DLL file ") + kLibraryName);
        return kFailed;
    }
    const auto entry = procAs<ConversionEntry>(GetProcAddress(library.get(), exportName.c_str()));
    if (entry == nullptr) {
        complain("Can not find function " + exportName + " in file " + kLibraryName +
                 " (this format is not available)");
        return kFailed;
    }
    // Counting only the messages of this call shows whether the library explained its own failure.
    const int shownBefore = messages.shown();
    // The entry returns 1 on success; any other value is a failure.
    const int result = entry(libraryInput.c_str(), stagedPath.c_str());
    // A signal is checked first, so a run it stopped gets its signal status and not 1.
    if (stop.stopRequested())
        return interrupted(stop.reason(), conversion.output);
    // A failed run whose progress display was cancelled with Esc ends with status 1 and names Esc.
    if (result != 1 && progress::terminal::LastDisplayCancelled()) {
        complain("cancelled (Esc); " + conversion.output + " was not written");
        return kFailed;
    }
    if (result != 1) {
        // A failure with no message from the library gets a line from unexplainedFailure.
        if (messages.shown() == shownBefore)
            complain(unexplainedFailure(exportName, libraryInput));
        return kFailed;
    }
    // OUT is written from here on: a signal that comes now stops nothing.
    if (!stop.finish())
        return interrupted(stop.reason(), conversion.output);
    // A written-through output gets the staged bytes only after the conversion completed.
    if (writeThrough) {
        if (!copyInto(stagedPath, conversion.output)) {
            complain("cannot write " + conversion.output + ": " + reason());
            return kFailed;
        }
        return kSucceeded;
    }
    const auto replace =
        conversion.force ? common::AtomicFile::Replace::yes : common::AtomicFile::Replace::no;
    // Replace::no is used without --force, because the output did not exist when it was checked
    // with stat.
    if (!staged->commit(replace)) {
        complain("cannot write " + conversion.output + ": " + std::strerror(staged->error()));
        return kFailed;
    }
    return kSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments after the program name, in their given order; ParseCommand reverses them for
    // CLI11.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const tolv::ParsedCommand command = tolv::ParseCommand(arguments);
    switch (command.kind) {
        case tolv::ParsedCommand::Kind::help:
            std::fputs(tolv::HelpText().c_str(), stdout);
            return kSucceeded;
        case tolv::ParsedCommand::Kind::usageError:
            // A usage error prints its line and then the full help on stderr, and exits with
            // status 2.
            std::fprintf(stderr, "tolv: %s\n%s", command.error.c_str(), tolv::HelpText().c_str());
            return kUsageError;
        case tolv::ParsedCommand::Kind::convert:
            break;
    }
    return runConversion(command.conversion);
}
