// Drovane as a program: a copy of build/bin/Drovane in a folder of its own, run on a simulated
// machine in a temporary system root, with emulated players attached where a case needs one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/player_folders.h"
#include "platform/setup/inf_file.h"
#include "tests/platform/setup/temp_folder.h"
#include "tests/support/case_names.h"
#include "tests/support/source_tree.h"

// The parent's environment, which Child copies into the child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using setup_test::readFile;
using setup_test::writeFile;

const fs::path kBinaries = tests::binaryDir() / "bin";

// A small INF that maps hardwareId to a service named Velloc. Tests compare the installed INF's
// contents with this exact text.
std::string infListing(const std::string& hardwareId) {
    return "[Version]\nSignature=\"$CHICAGO$\"\n[Manufacturer]\nMaker=Players\n[Players]\n"
           "Player=Velloc.Install, " +
           hardwareId + "\n[Velloc.Install.Services]\nAddService=Velloc, 2, Velloc.Service\n";
}

// A child process with the system root in its environment and its stdout in a pipe.
class Child {
public:
    Child(const fs::path& program, const std::vector<std::string>& arguments,
          const fs::path& systemRoot) {
        // A sanitizer report must not pass for the installer's own exit code 1.
        std::vector<std::string> environment{"TAVRO_SYSTEM_ROOT=" + systemRoot.string(),
                                             "ASAN_OPTIONS=exitcode=86"};
        // Every other variable is passed on unchanged; any earlier TAVRO_SYSTEM_ROOT or
        // ASAN_OPTIONS is replaced by the ones above.
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string(*entry).rfind("TAVRO_SYSTEM_ROOT=", 0) != 0 &&
                std::string(*entry).rfind("ASAN_OPTIONS=", 0) != 0)
                environment.emplace_back(*entry);
        // These pointers point into `environment`'s strings, which live until the constructor
        // returns, well after posix_spawn has used them.
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = program.string();
        // argv[0] is the program's path, followed by the arguments as given.
        std::vector<std::string> args{path};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : args)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes stdout and the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned =
            posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start " + path);
        }
        output_ = ::fdopen(fds[0], "r");
    }
    // A child that is still running is killed and then reaped; wait sets pid_ to -1, so a child
    // already waited for is not killed.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (output_ != nullptr)
            std::fclose(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of output without its line end; nothing at the end of the output.
    std::optional<std::string> line() {
        // A line longer than 255 characters comes back in pieces, one per call.
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, output_) == nullptr)
            return std::nullopt;
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // Returns the exit code. A child ended by a signal, such as SIGKILL or SIGALRM, gives -1.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::FILE* output_ = nullptr;
};

class DrovaneRun : public testing::Test {
protected:
    // Drovane and vt316.inf are copied into a product folder inside the temporary root, and
    // windows/inf is created empty.
    DrovaneRun() {
        fs::create_directories(bin_);
        fs::copy_file(kBinaries / "Drovane", bin_ / "Drovane");
        fs::copy_file(kBinaries / "vt316.inf", bin_ / "vt316.inf");
        fs::create_directories(inf_);
    }

    // Runs Drovane with no arguments and returns its exit code once it has finished.
    int runDrovane() { return Child(bin_ / "Drovane", {}, root_.path()).wait(); }

    // vidPid must parse, because the result of parseVidPid is dereferenced without a check.
    void attach(const char* vidPid, const std::string& name = "player1") {
        player::PlayerSettings settings;
        settings.identity = *player::parseVidPid(vidPid);
        platform::machine::attachPlayer(root_.path(), name, settings, 2);
    }

    // The profile is read from the windows folder under the name SetupMP3.ini.
    void writeProfile(const std::string& text) { writeFile(windows_ / "SetupMP3.ini", text); }

    std::string setupLog() const { return readFile(windows_ / "setupapi.log"); }

    std::map<std::string, std::string> infFolder() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(inf_))
            files[entry.path().filename().string()] = readFile(entry.path());
        return files;
    }

    // Declared before the paths, so it is already constructed when their initializers call
    // root_.path().
    setup_test::TempFolder root_;
    fs::path bin_ = root_.path() / "product";
    fs::path windows_ = root_.path() / "windows";
    fs::path inf_ = windows_ / "inf";
};

// With no player attached, Drovane exits with 1. The INF is installed under its own name together
// with its compiled .pnf, which must load back and map the player's id to the Velloc service.
TEST_F(DrovaneRun, WithoutAPlayerTheInfAndItsCompiledFormEndUpUnderTheBulkName) {
    EXPECT_EQ(runDrovane(), 1);
    const auto files = infFolder();
    ASSERT_EQ(files.size(), 2u) << "no oemN file is left";
    EXPECT_EQ(files.at("vt316.inf"), readFile(bin_ / "vt316.inf"));
    const std::string& compiled = files.at("vt316.pnf");
    const auto back = platform::setup::InfFile::loadCompiled(
        std::span(reinterpret_cast<const std::uint8_t*>(compiled.data()), compiled.size()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->serviceFor("USB\\Vid_7ab0&Pid_0301"), "Velloc");
    EXPECT_EQ(setupLog(), "") << "no update is tried without a player";
}

// An optional profile, the attached player's id, the hardware id in the INF, and whether an update
// should be logged.
struct HardwareIdCase {
    const char* profile;  // nullptr: no SetupMP3.ini
    const char* playerVidPid;
    const char* infId;
    bool updated;
};

class DrovaneHardwareId : public DrovaneRun, public testing::WithParamInterface<HardwareIdCase> {};

// The installed INF is always the one given; only the setup log shows whether an update was tried.
TEST_P(DrovaneHardwareId, UpdatesOnlyForAPresentDeviceThatCarriesTheIdExactly) {
    const auto& c = GetParam();
    if (c.profile != nullptr)
        writeProfile(c.profile);
    writeFile(bin_ / "vt316.inf", infListing(c.infId));
    attach(c.playerVidPid);
    EXPECT_EQ(runDrovane(), 1);
    EXPECT_EQ(infFolder().at("vt316.inf"), infListing(c.infId));
    // The log line names the hardware id and the INF path in the product folder.
    const std::string expected = c.updated ? "Driver update for " + std::string(c.infId) +
                                                 " from " + bin_.string() + "\\vt316.inf: error 0\n"
                                           : "";
    EXPECT_EQ(setupLog(), expected);
}

// With no profile, a player with id 00000000 is updated. A profile whose VIDPID differs only in
// letter case from the player's still matches. A section and key in lower case, or a VIDPID that
// differs from the attached player's, give no update.
INSTANTIATE_TEST_SUITE_P(Cases, DrovaneHardwareId,
                         testing::Values(HardwareIdCase{nullptr, "00000000",
                                                        "USB\\Vid_0000&Pid_0000", true},
                                         HardwareIdCase{"[Drovane]\nVIDPID=1234abcd\n", "1234ABCD",
                                                        "USB\\Vid_1234&Pid_abcd", true},
                                         HardwareIdCase{"[drovane]\nvidpid=1234ABCD\n", "1234abcd",
                                                        "USB\\Vid_1234&Pid_abcd", false},
                                         HardwareIdCase{"[Drovane]\nVIDPID=7ab00301\n", "12340000",
                                                        "USB\\Vid_7ab0&Pid_0301", false}),
                         ::tests::namedBy([](const HardwareIdCase& c) {
                             return std::string(c.profile != nullptr ? c.profile : "no profile") +
                                    " player " + c.playerVidPid;
                         }));

// Bulk=Velloc makes Velloc.inf the INF that is installed. After the second run only the new files
// remain, and the compiled form matches the new INF.
TEST_F(DrovaneRun, ASecondRunDeletesAndReplacesTheFirstRunsFiles) {
    writeProfile("[Drovane]\nBulk=Velloc\n");
    writeFile(bin_ / "Velloc.inf", infListing("USB\\Vid_1111&Pid_1111"));
    EXPECT_EQ(runDrovane(), 1);
    const auto first = infFolder();
    writeFile(bin_ / "Velloc.inf", infListing("USB\\Vid_2222&Pid_2222"));
    EXPECT_EQ(runDrovane(), 1);
    const auto second = infFolder();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.at("Velloc.inf"), infListing("USB\\Vid_2222&Pid_2222"));
    EXPECT_NE(second.at("Velloc.pnf"), first.at("Velloc.pnf"));
}

TEST_F(DrovaneRun, OtherInstalledInfsAreLeftAsTheyWere) {
    // Includes an oem0 pair, which is the kind of name that Drovane must not touch.
    const std::map<std::string, std::string> others{
        {"oem0.inf", infListing("USB\\Vid_9999&Pid_9999")},
        {"oem0.pnf", "compiled"},
        {"keyboard.inf", "[Version]\nSignature=$CHICAGO$\n"}};
    for (const auto& [name, content] : others)
        writeFile(inf_ / name, content);
    EXPECT_EQ(runDrovane(), 1);
    auto files = infFolder();
    // The other INFs plus the pair that Drovane installs.
    EXPECT_EQ(files.size(), others.size() + 2);
    for (const auto& [name, content] : others)
        EXPECT_EQ(files[name], content) << name;
    EXPECT_EQ(files["vt316.inf"], readFile(bin_ / "vt316.inf"));
}

// A description for the case name, an optional profile, and whether the INF is removed from the
// product folder.
struct BadSetupCase {
    const char* description;
    const char* profile;
    bool removeInf;
};

class DrovaneBadSetup : public DrovaneRun, public testing::WithParamInterface<BadSetupCase> {};

// Each case ends with exit code 1. The inf folder keeps only the INF that was already there, the
// file outside it is left alone, and nothing is logged.
TEST_P(DrovaneBadSetup, EndsWithExitCodeOneAndLeavesNoPartialFile) {
    const auto& c = GetParam();
    writeFile(inf_ / "other.inf", "[Version]\nSignature=$CHICAGO$\n");
    writeFile(root_.path() / "outside.inf", "keep me");
    if (c.profile != nullptr)
        writeProfile(c.profile);
    if (c.removeInf)
        fs::remove(bin_ / "vt316.inf");
    attach("7ab00301");
    EXPECT_EQ(runDrovane(), 1);
    EXPECT_EQ(
        infFolder(),
        (std::map<std::string, std::string>{{"other.inf", "[Version]\nSignature=$CHICAGO$\n"}}));
    EXPECT_EQ(readFile(root_.path() / "outside.inf"), "keep me");
    EXPECT_EQ(setupLog(), "");
}

// The two long-value cases exceed 30 characters. The last case makes Bulk a relative path that
// leads out of the inf folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrovaneBadSetup,
    testing::Values(BadSetupCase{"missing INF", nullptr, true},
                    BadSetupCase{"Bulk longer than its buffer",
                                 "[Drovane]\nBulk=vt316-with-a-name-longer-than-thirty\n", false},
                    BadSetupCase{"VIDPID longer than its buffer",
                                 "[Drovane]\nVIDPID=7ab00301-and-thirty-characters-more\n", false},
                    BadSetupCase{"Bulk naming a path", "[Drovane]\nBulk=..\\..\\outside\n", false}),
    ::tests::namedBy([](const BadSetupCase& c) { return c.description; }));

TEST_F(DrovaneRun, AWindowsDirectoryThatCannotBeReadChangesNothing) {
    // A file stands where the windows folder should be.
    fs::remove_all(windows_);
    writeFile(windows_, "a file, not a folder");
    attach("7ab00301");
    EXPECT_EQ(runDrovane(), 1);
    EXPECT_EQ(readFile(windows_), "a file, not a folder");
}

TEST_F(DrovaneRun, AWindowsDirectoryLongerThanItsBufferChangesNothing) {
    // A 90-character folder name makes the windows path under this root too long for Drovane's
    // buffer.
    const fs::path deep = root_.path() / std::string(90, 'd');
    fs::create_directories(deep / "windows" / "inf");
    // Drovane runs on the deep root, not the fixture's own root.
    EXPECT_EQ(Child(bin_ / "Drovane", {}, deep).wait(), 1);
    EXPECT_TRUE(fs::is_empty(deep / "windows" / "inf"));
}

TEST_F(DrovaneRun, ThePlayerIsListedByARunningProcessAndByANewOne) {
    writeProfile("[Drovane]\nVIDPID=7ab00301\n");
    attach("7ab00301");
    {
        // The watcher starts before Drovane, so it sees the device arrive. The inner scope reaps
        // it before the fresh lister starts.
        Child running(kBinaries / "device_lister", {"watch"}, root_.path());
        EXPECT_EQ(running.line(), "ready 0") << "no driver before the installation";
        EXPECT_EQ(runDrovane(), 1);
        // The arrival reaches the running process, which counts one interface and exits with 0.
        EXPECT_EQ(running.line(), "listed 1");
        EXPECT_EQ(running.wait(), 0);
    }
    // A new process started after the installation also finds the interface.
    Child fresh(kBinaries / "device_lister", {"once"}, root_.path());
    EXPECT_EQ(fresh.line(), "1");
    EXPECT_EQ(fresh.wait(), 0);
}

}  // namespace
