// tolv: the codec library's conversions from the command line.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "platform/user/debug_output.h"
#include "platform/user/message_box.h"
#include "platform/user/messages.h"
#include "platform/user/modules.h"
#include "progress/terminal_progress.h"
#include "tools/tolv/codec_choice.h"
#include "tools/tolv/job_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryName = "Transform.dll";
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr std::size_t kDetectionBytes = 64 * 1024;
constexpr WPARAM kEscapeCharacter = 27;

using ConversionEntry = int (*)(const char* input, const char* output);

// Owns a loaded module for the duration of one conversion.
class LoadedLibrary {
public:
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
                  std::string text = request.text;
                  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                      text.pop_back();
                  complain(text);
                  ++shown_;
                  return platform::user::defaultAnswer(request.type);
              })) {}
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

// Turns SIGINT, SIGTERM and SIGHUP into an Esc for the running conversion, so that it ends the way
// a cancellation does: the library stops its rate conversion, tolv removes its partial output,
// and the terminal is restored. The signals are blocked in every thread but the watcher.
class InterruptAsEscape {
public:
    InterruptAsEscape() : mainThread_(GetCurrentThreadId()) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        sigaddset(&signals_, kWakeSignal);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        watcher_ = std::thread([this] { watch(); });
    }
    ~InterruptAsEscape() {
        // The watcher wakes at once: the program ends without waiting for a timeout.
        stop_ = true;
        pthread_kill(watcher_.native_handle(), kWakeSignal);
        watcher_.join();
    }
    InterruptAsEscape(const InterruptAsEscape&) = delete;
    InterruptAsEscape& operator=(const InterruptAsEscape&) = delete;
    int signal() const { return received_; }

private:
    static constexpr int kWakeSignal = SIGUSR2;

    void watch() {
        while (!stop_) {
            int got = 0;
            if (sigwait(&signals_, &got) != 0 || got == kWakeSignal)
                continue;
            if (received_ == 0) {
                received_ = got;
                PostThreadMessageA(mainThread_, WM_CHAR, kEscapeCharacter, 0);
            }
        }
    }

    DWORD mainThread_;
    sigset_t signals_{};
    std::atomic<int> received_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread watcher_;
};

std::string reason() {
    return std::strerror(errno);
}

std::vector<std::uint8_t> head(const std::string& path, std::uint64_t& length) {
    std::vector<std::uint8_t> bytes(kDetectionBytes);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file)
        return {};
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    struct stat status {};
    length = ::fstat(::fileno(file.get()), &status) == 0
                 ? static_cast<std::uint64_t>(status.st_size)
                 : bytes.size();
    return bytes;
}

bool startsWithRiff(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0;
}

// One line for a failure the library gave no message for.
std::string unexplainedFailure(const std::string& exportName, const std::string& input) {
    std::uint64_t length = 0;
    const std::vector<std::uint8_t> bytes = head(input, length);
    if (exportName.starts_with("EN") && startsWithRiff(bytes))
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
    const int to = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (to < 0) {
        ::close(from);
        return false;
    }
    std::array<char, 65536> block{};
    bool good = true;
    for (off_t at = 0; good;) {
        const ssize_t got = ::pread(from, block.data(), block.size(), at);
        if (got <= 0) {
            good = got == 0;
            break;
        }
        at += got;
        for (ssize_t put = 0; good && put < got;) {
            const ssize_t wrote =
                ::write(to, block.data() + put, static_cast<std::size_t>(got - put));
            good = wrote > 0 || (wrote < 0 && errno == EINTR);
            put += std::max<ssize_t>(wrote, 0);
        }
    }
    ::close(from);
    return ::close(to) == 0 && good;
}

bool sameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A run that a signal ended: the signal's exit status.
int interrupted(int signal, const std::string& output) {
    complain(std::string("cancelled (") + strsignal(signal) + "); " + output + " was not written");
    return 128 + signal;
}

int runConversion(tolv::Conversion conversion) {
    // In place before any file of this run exists, so a signal always ends the run the way Esc
    // does and every temporary file goes with it.
    const InterruptAsEscape interrupt;
    struct stat input {};
    if (::stat(conversion.input.c_str(), &input) != 0) {
        complain("cannot open " + conversion.input + ": " + reason());
        return kFailed;
    }
    if (S_ISDIR(input.st_mode)) {
        complain(conversion.input + " is a directory, not a file");
        return kFailed;
    }
    if (const int fd = ::open(conversion.input.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
        complain("cannot open " + conversion.input + ": " + reason());
        return kFailed;
    } else {
        ::close(fd);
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
        if (!writeThrough && !conversion.force) {
            complain(conversion.output + " exists; give --force (-y) to replace it");
            return kFailed;
        }
    }

    std::string errorText;
    tolv::OwnedPath inputCopy;
    if (!S_ISREG(input.st_mode)) {
        auto copy = tolv::CopyToTemporaryFile(conversion.input, errorText,
                                              [&interrupt] { return interrupt.signal() != 0; });
        if (!copy) {
            if (interrupt.signal() != 0)
                return interrupted(interrupt.signal(), conversion.output);
            complain(errorText);
            return kFailed;
        }
        inputCopy = std::move(*copy);
    }
    const std::string libraryInput = inputCopy.path().empty() ? conversion.input : inputCopy.path();

    if (!conversion.encode) {
        std::uint64_t length = 0;
        const std::vector<std::uint8_t> bytes = head(libraryInput, length);
        if (startsWithRiff(bytes)) {
            complain(conversion.input +
                     " is a WAV file, not a recording (are IN and OUT the wrong way round?)");
            return kFailed;
        }
        if (!conversion.format) {
            const tolv::DecoderChoice choice = tolv::ChooseDecoder(bytes);
            if (choice.exportName.empty()) {
                complain("cannot tell the format of " + conversion.input + ": " + choice.reason);
                return kFailed;
            }
            conversion.format = choice.exportName == "DETOLV480" ? "480" : "3200";
            complain("decoding with " + choice.exportName + ": " + choice.reason);
        }
    }
    const std::string exportName = tolv::ExportFor(conversion);

    // The writer goes back to the header at the end, so a written-through output is staged in
    // the temporary folder and copied once complete.
    common::AtomicFile staged(writeThrough ? fs::temp_directory_path() / "tolv-output"
                                           : fs::path(conversion.output));
    if (!staged.valid()) {
        complain("cannot create a file beside " + conversion.output + ": " +
                 std::strerror(staged.error()));
        return kFailed;
    }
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
    const int shownBefore = messages.shown();
    const int result = entry(libraryInput.c_str(), staged.writablePath().c_str());
    if (interrupt.signal() != 0)
        return interrupted(interrupt.signal(), conversion.output);
    if (result != 1 && progress::terminal::LastDisplayCancelled()) {
        complain("cancelled (Esc); " + conversion.output + " was not written");
        return kFailed;
    }
    if (result != 1) {
        if (messages.shown() == shownBefore)
            complain(unexplainedFailure(exportName, libraryInput));
        return kFailed;
    }
    if (writeThrough) {
        if (!copyInto(staged.writablePath(), conversion.output)) {
            complain("cannot write " + conversion.output + ": " + reason());
            return kFailed;
        }
        return kSucceeded;
    }
    const auto replace =
        conversion.force ? common::AtomicFile::Replace::yes : common::AtomicFile::Replace::no;
    if (!staged.commit(replace)) {
        complain("cannot write " + conversion.output + ": " + std::strerror(staged.error()));
        return kFailed;
    }
    return kSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const tolv::ParsedCommand command = tolv::ParseCommand(arguments);
    switch (command.kind) {
        case tolv::ParsedCommand::Kind::help:
            std::fputs(tolv::HelpText().c_str(), stdout);
            return kSucceeded;
        case tolv::ParsedCommand::Kind::usageError:
            std::fprintf(stderr, "tolv: %s\n%s", command.error.c_str(), tolv::HelpText().c_str());
            return kUsageError;
        case tolv::ParsedCommand::Kind::convert:
            break;
    }
    return runConversion(command.conversion);
}
