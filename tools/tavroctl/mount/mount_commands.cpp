#include "tools/tavroctl/mount/mount_commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/device/records.h"
#include "tools/tavroctl/exit_status.h"
#include "tools/tavroctl/mount/file_system.h"

extern char** environ;

namespace tavroctl {
namespace {

namespace fs = std::filesystem;
using mount::MountOptions;
using mount::PlayerFileSystem;

// The file system type that the kernel shows for these mounts.
constexpr const char* kMountType = "fuse.tavro";
constexpr const char* kSharedMemory = "/dev/shm";

struct FuseDeleter {
    void operator()(fuse* instance) const { fuse_destroy(instance); }
};

// The mount's life: mounted, the signals that end it handled by libfuse, unmounted at the end.
class MountedSession {
public:
    MountedSession(fuse* instance, const fs::path& point) : instance_(instance) {
        mounted_ = fuse_mount(instance_.get(), point.c_str()) == 0;
        if (mounted_)
            signals_ = fuse_set_signal_handlers(fuse_get_session(instance_.get())) == 0;
    }
    ~MountedSession() {
        if (signals_)
            fuse_remove_signal_handlers(fuse_get_session(instance_.get()));
        if (mounted_)
            fuse_unmount(instance_.get());
    }
    MountedSession(const MountedSession&) = delete;
    MountedSession& operator=(const MountedSession&) = delete;
    bool ready() const { return mounted_ && signals_; }

private:
    std::unique_ptr<fuse, FuseDeleter> instance_;
    bool mounted_ = false;
    bool signals_ = false;
};

// Serves the mount until it is unmounted or a signal ends it; onReady runs once the mount is
// there and the player is held.
int serve(const fs::path& point, const MountOptions& options,
          const std::function<void()>& onReady) {
    PlayerFileSystem fileSystem(options);
    std::vector<std::string> words{"tavroctl", "-o", "fsname=tavro,subtype=tavro"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse* instance = fuse_new(&args, &PlayerFileSystem::operations(),
                              sizeof(PlayerFileSystem::operations()), &fileSystem);
    fuse_opt_free_args(&args);
    if (instance == nullptr) {
        std::cerr << "tavroctl: the file system could not be set up\n";
        return kExitFailure;
    }
    MountedSession session(instance, point);
    if (!session.ready()) {
        std::cerr << "tavroctl: cannot mount on " << point.string() << "\n";
        return kExitFailure;
    }
    if (onReady)
        onReady();
    std::unique_ptr<fuse_loop_config, decltype(&fuse_loop_cfg_destroy)> loop(fuse_loop_cfg_create(),
                                                                             fuse_loop_cfg_destroy);
    const int result = fuse_loop_mt(instance, loop.get());
    return result == 0 ? kExitOk : kExitFailure;
}

std::optional<int> mediumNamed(const std::string& name) {
    if (name == "flash")
        return device::kFlash;
    if (name == "smc")
        return device::kSmc;
    if (name == "mmc")
        return device::kMmc;
    return std::nullopt;
}

// The private files of the mount are copies on their way: without a folder of the user's choice
// (TMPDIR) they live in shared memory, where keeping them costs no disk writes.
void choosePrivateFolder() {
    std::error_code error;
    if (std::getenv("TMPDIR") == nullptr && fs::is_directory(kSharedMemory, error) &&
        ::access(kSharedMemory, W_OK) == 0)
        ::setenv("TMPDIR", kSharedMemory, 1);
}

}  // namespace

int mountPlayer(const MountCommand& command) {
    choosePrivateFolder();
    std::error_code error;
    const fs::path point = fs::absolute(command.mountpoint, error);
    if (error || !fs::is_directory(point, error)) {
        std::cerr << "tavroctl: " << command.mountpoint << " is not a folder\n";
        return kExitFailure;
    }
    const MountOptions options{mediumNamed(command.medium), command.convert};
    if (command.foreground)
        return serve(point, options, {});
    // The command returns once the mount is there and holds the player; the file system goes
    // on in a child of its own session.
    int readyPipe[2];
    if (::pipe2(readyPipe, O_CLOEXEC) != 0) {
        std::cerr << "tavroctl: cannot start the mount\n";
        return kExitFailure;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::cerr << "tavroctl: cannot start the mount\n";
        return kExitFailure;
    }
    if (child > 0) {
        ::close(readyPipe[1]);
        char ready = 0;
        const bool mounted = ::read(readyPipe[0], &ready, 1) == 1;
        ::close(readyPipe[0]);
        if (mounted)
            return kExitOk;
        int status = 0;
        ::waitpid(child, &status, 0);
        return kExitFailure;
    }
    ::close(readyPipe[0]);
    ::setsid();
    return serve(point, options, [signal = readyPipe[1]] {
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(nothing, STDOUT_FILENO);
        ::close(nothing);
        if (::chdir("/") != 0)
            return;
        const char ready = 1;
        if (::write(signal, &ready, 1) != 1)
            std::cerr << "tavroctl: the mount could not report that it is ready\n";
        ::close(signal);
    });
}

namespace {

// A path as the kernel's mount table writes it: space, tab, newline and backslash as octal escapes.
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool escape = field[i] == '\\' && i + 3 < field.size() &&
                            field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (escape) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Whether the kernel lists a mount of this program at point.
bool isOurMount(const fs::path& point) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, at;
        fields >> id >> parent >> numbers >> root >> at;
        const auto separator = line.find(" - ");
        if (separator == std::string::npos || unescaped(at) != point.string())
            continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        tail >> type;
        if (type == kMountType)
            return true;
    }
    return false;
}

int runFusermount(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    for (std::string& word : copy)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int unmountPlayer(const std::string& mountpoint) {
    std::error_code error;
    const fs::path point = fs::weakly_canonical(fs::absolute(mountpoint, error), error);
    if (!isOurMount(point)) {
        std::cerr << "tavroctl: " << mountpoint << " is not a mount of the player\n";
        return kExitFailure;
    }
    if (runFusermount({"fusermount3", "-u", "-q", point.string()}) == 0)
        return kExitOk;
    // Files are still open there: the folder goes now, the mount ends when they are closed,
    // and a file being written is sent whole at its close.
    if (runFusermount({"fusermount3", "-u", "-z", "-q", point.string()}) == 0) {
        std::cerr << "tavroctl: " << mountpoint
                  << " is in use: unmounted; files still open there are finished when they are "
                     "closed\n";
        return kExitOk;
    }
    std::cerr << "tavroctl: cannot unmount " << mountpoint << "\n";
    return kExitFailure;
}

}  // namespace tavroctl
