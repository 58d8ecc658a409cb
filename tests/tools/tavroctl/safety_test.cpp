// tavroctl under hostile use: repeated selections, name clashes, names the player cannot keep,
// inputs that are no files, truthful exit statuses, and signals in the middle of a transfer.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/tools/tavroctl/tavroctl_fixture.h"

namespace tavroctl::test {
namespace {

// Built on TavroctlDevice. It adds a batch download and a list of the stored names in listed
// order.
class Safety : public TavroctlDevice {
protected:
    // Sends PC files of the given names (sizes 1000 + 100 n, one seed each) to the flash.
    void putFiles(const std::vector<std::string>& names) {
        // For names {"a.mp3", "b.mp3"}, files of 1000 and 1100 bytes with seeds 10 and 11 go out
        // in one download command. The ASSERT ends only this helper, not the calling test.
        std::string arguments = "download";
        for (std::size_t i = 0; i < names.size(); ++i)
            arguments +=
                " " + quoted(pcFile(names[i], 1000 + 100 * i, static_cast<unsigned>(10 + i)));
        const auto result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.output;
    }
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const auto& [name, size] : listed())
            names.push_back(name);
        return names;
    }
};

// selection is what follows "delete --yes". left is the names expected to remain, in listed order.
// status is the expected exit status.
struct DeleteCase {
    const char* name;
    const char* selection;
    std::vector<std::string> left;
    int status;
};

class RepeatedDelete : public Safety, public ::testing::WithParamInterface<DeleteCase> {};

// Five files, which the player lists at positions 1 to 5 as a to e.
TEST_P(RepeatedDelete, DeletesEachNamedFileOnceAndNothingElse) {
    putFiles({"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"});
    const auto result = run(std::string("delete --yes ") + GetParam().selection);
    EXPECT_EQ(result.status, GetParam().status) << result.output;
    EXPECT_EQ(listedNames(), GetParam().left);
    expectCleanFlash();
}

// Positions refer to the listing before anything is deleted: "3 3" removes c only, not c and then
// d. In "Mixed", 4 and 2 mean d and b, and the repeats name them again, so each goes once. Any
// position out of range, 6 or 0, fails the whole command, and 2 is not deleted either.
INSTANTIATE_TEST_SUITE_P(
    Selections, RepeatedDelete,
    ::testing::Values(
        DeleteCase{"PositionTwice", "3 3", {"a.mp3", "b.mp3", "d.mp3", "e.mp3"}, 0},
        DeleteCase{"PositionAndItsName", "1 a.mp3", {"b.mp3", "c.mp3", "d.mp3", "e.mp3"}, 0},
        DeleteCase{"Mixed", "4 2 b.mp3 4", {"a.mp3", "c.mp3", "e.mp3"}, 0},
        DeleteCase{"OutOfRange", "2 6", {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}, 1},
        DeleteCase{"Zero", "0", {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// first and second are different names on the PC that the player treats as one file.
struct ClashCase {
    const char* name;
    const char* first;
    const char* second;
    const char* listedAs;  // the one name both are stored under
};

class NameClash : public Safety, public ::testing::WithParamInterface<ClashCase> {};

// Without --replace, the second download asks whether to replace and keeps the first file's bytes.
// With --replace, one file remains, still under the first's name but with the second's bytes.
TEST_P(NameClash, ReplacesThePlayersFileOnlyWithReplace) {
    const fs::path first = pcFile(GetParam().first, 1500, 1);
    const fs::path second = pcFile(GetParam().second, 2500, 2);
    auto result = run("download " + quoted(first));
    ASSERT_EQ(result.status, 0) << result.output;
    result = run("download " + quoted(second));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(
        result.output.find(std::string("Replace The Existing File ") + GetParam().listedAs + "?"),
        std::string::npos)
        << result.output;
    EXPECT_EQ(onFlash(GetParam().listedAs), readFileBytes(first));
    result = run("download --replace " + quoted(second));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(listedNames().size(), 1u);
    EXPECT_EQ(onFlash(GetParam().listedAs), readFileBytes(second));
    expectCleanFlash();
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameClash,
    ::testing::Values(ClashCase{"OtherCase", "song.mp3", "SONG.MP3", "song.mp3"},
                      ClashCase{"SpaceBeforeTheDot", "name.mp3", "name .mp3", "name.mp3"},
                      ClashCase{"EightCharacterBase", "track001.mp3", "TRACK001.MP3",
                                "track001.mp3"},
                      ClashCase{"Latin1Case", "\xC3\xA9t\xC3\xA9.mp3", "\xC3\x89T\xC3\x89.mp3",
                                "\xC3\xA9t\xC3\xA9.mp3"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct RoundTripCase {
    const char* name;
    const char* pcName;
    const char* listedAs;
};

class NameRoundTrip : public Safety, public ::testing::WithParamInterface<RoundTripCase> {};

// Each case is stored, listed under listedAs, and then uploaded twice, by name and by position 1,
// into back-<which>. Both copies arrive under listedAs.
TEST_P(NameRoundTrip, ListsInUtf8AndUploadsBackUnderTheListedName) {
    const fs::path sent = pcFile(GetParam().pcName, 3000, 4);
    auto result = run("download " + quoted(sent));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(listedNames(), std::vector<std::string>{GetParam().listedAs});
    // Sending it again is a replacement, which the player's notion of the same file decides.
    result = run("download " + quoted(sent));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Replace The Existing File"), std::string::npos) << result.output;
    // Back by its listed name and by its position, under the listed name.
    for (const std::string& which : {std::string(GetParam().listedAs), std::string("1")}) {
        const fs::path back = machine_.root() / ("back-" + which);
        fs::create_directories(back);
        result = run("upload " + quoted(which) + " " + quoted(back));
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(readFileBytes(back / GetParam().listedAs), readFileBytes(sent));
    }
    expectCleanFlash();
}

// listedAs equals pcName in every case except SpaceBeforeTheDot, where the player lists "name
// .mp3" as "name.mp3".
INSTANTIATE_TEST_SUITE_P(
    Names, NameRoundTrip,
    ::testing::Values(
        // Twelve characters, 23 bytes in UTF-8: whole, not cut.
        RoundTripCase{"AccentsWithinTheEntry",
                      "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                      "\xC3\xA9\xC3\xA9.mp3",
                      "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                      "\xC3\xA9\xC3\xA9.mp3"},
        RoundTripCase{"Spaces", "my song.mp3", "my song.mp3"},
        RoundTripCase{"EightCharacterBase", "Song One.mp3", "Song One.mp3"},
        RoundTripCase{"SpaceBeforeTheDot", "name .mp3", "name.mp3"},
        RoundTripCase{"NoExtension", "README", "README"},
        RoundTripCase{"LongExtensionAfterAShortBase", "x.mpeg", "x.mpeg"},
        RoundTripCase{"Latin1", "\xC3\x89t\xC3\xA9 2024.mp3", "\xC3\x89t\xC3\xA9 2024.mp3"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// shown is the name as the message prints it. The control byte and the byte that is not UTF-8
// appear escaped, as \x07 and \xFF.
struct RefusedNameCase {
    const char* name;
    const char* pcName;
    const char* shown;
};

class RefusedName : public Safety, public ::testing::WithParamInterface<RefusedNameCase> {};

TEST_P(RefusedName, IsNamedInTheMessageAndNothingIsStored) {
    const fs::path sent = pcFile(GetParam().pcName, 700, 5);
    const auto result = run("download " + quoted(sent));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(std::string("The file name ") + GetParam().shown +
                                 " cannot be used on the player!"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(listedNames().empty());
    expectCleanFlash();
}

// BaseOver22 has a 23-letter base, one more than 22. "x.mpeg" round-trips, but "abcdefgh.mpeg" is
// refused: an eight-character base allows an extension of at most three, as "track001.mp3" shows.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedName,
    ::testing::Values(
        RefusedNameCase{"Backslash", "back\\slash.mp3", "back\\slash.mp3"},
        RefusedNameCase{"Colon", "a:b.mp3", "a:b.mp3"},
        RefusedNameCase{"ControlByte", "bell\x07.mp3", "bell\\x07.mp3"},
        RefusedNameCase{"BeyondLatin1", "\xE6\xBC\xA2.mp3", "\xE6\xBC\xA2.mp3"},
        RefusedNameCase{"NotUtf8", "\xFF.mp3", "\\xFF.mp3"},
        RefusedNameCase{"BaseOver22", "abcdefghijklmnopqrstuvA.mp3", "abcdefghijklmnopqrstuvA.mp3"},
        RefusedNameCase{"AccentsOver22",
                        "\xC3\xA9"
                        "bcdefghijklmnopqrstuvwx.mp3",
                        "\xC3\xA9"
                        "bcdefghijklmnopqrstuvwx.mp3"},
        RefusedNameCase{"LongExtensionAfterALongBase", "abcdefgh.mpeg", "abcdefgh.mpeg"},
        RefusedNameCase{"NoBase", ".hidden", ".hidden"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(Safety, InputsThatAreNoFilesAreRefusedAtOnce) {
    const fs::path fifo = pc_ / "fifo.mp3";
    // A FIFO, a bound socket, a character device and the pc directory itself are each passed to
    // download as an input.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socketPath = pc_ / "socket.mp3";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero. address{} already zeroed sun_path, so
    // copying just the characters leaves it terminated.
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::copy_n(socketPath.c_str(), socketPath.string().size(), address.sun_path);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const fs::path& input : {fifo, socketPath, fs::path("/dev/zero"), pc_}) {
        // A hang would be the failure: the guard ends it.
        const auto result = run("download " + quoted(input) + " </dev/null");
        EXPECT_EQ(result.status, 1) << input << result.output;
        // Each refusal begins with the input's path, so the message says which input it was.
        EXPECT_NE(result.output.find("tavroctl: " + input.string() + " is"), std::string::npos)
            << result.output;
    }
    ::close(listening);
    // None of the refused inputs left anything on the medium.
    EXPECT_TRUE(listedNames().empty());
    expectCleanFlash();
}

TEST_F(Safety, ADownloadThatThePlayerDidNotKeepFails) {
    // The removal targets the 4-sized smc card, not the player. The 20000-byte download passes the
    // removal point at 4096, and the failure must name the file.
    ASSERT_EQ(run("sim card insert smc --size 4").status, 0);
    ASSERT_EQ(run("sim faults set --remove-at 4096 --remove-target smc").status, 0);
    const fs::path sent = pcFile("pulled.mp3", 20000, 6);
    const auto result = run("download --medium smc " + quoted(sent));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("pulled.mp3"), std::string::npos) << result.output;
}

TEST_F(Safety, ACardPulledDuringAnUploadIsNoErrorOfThePlayer) {
    ASSERT_EQ(run("sim card insert smc --size 4").status, 0);
    const fs::path sent = pcFile("card.mp3", 300000, 8);
    ASSERT_EQ(run("download --medium smc " + quoted(sent)).status, 0);
    // The PC copy is removed, so the final is_empty check shows that a partly received upload is
    // not left behind.
    fs::remove(sent);
    ASSERT_EQ(run("sim faults set --remove-at 70000 --remove-target smc").status, 0);
    const auto result = run("upload --medium smc 1 " + quoted(pc_));
    EXPECT_EQ(result.status, 1) << result.output;
    // Neither of the low-level messages may show through; only the file-level one.
    EXPECT_EQ(result.output.find("The player sent less data"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Failed to ioctl!"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("tavroctl: card.mp3 did not arrive whole"), std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::is_empty(pc_));
}

// A player pulled out in the middle of a transfer: tavroctl says so in one line and nothing
// else (none of the failed requests' messages), keeps no part of an upload, and the player,
// plugged in again, holds either the whole file or none of it.
struct PullCase {
    // upload selects reading the file back from the player; otherwise it is sent to the player.
    const char* name;
    bool upload;
};

class PulledPlayer : public Safety, public ::testing::WithParamInterface<PullCase> {};

TEST_P(PulledPlayer, IsOneLineAndLeavesNothingHalfDone) {
    // 300000 bytes, so the removal at 70000 falls inside the transfer. For the upload case the
    // file is stored first, then removed from the PC.
    const std::vector<std::uint8_t> content = patternBytes(300000, 9);
    writeFileBytes(pc_ / "pulled.mp3", content);
    if (GetParam().upload) {
        ASSERT_EQ(run("download " + quoted(pc_ / "pulled.mp3")).status, 0);
        fs::remove(pc_ / "pulled.mp3");
    }
    ASSERT_EQ(run("sim faults set --remove-at 70000 --remove-target player").status, 0);
    const auto result = run(GetParam().upload ? "upload 1 " + quoted(pc_)
                                              : "download " + quoted(pc_ / "pulled.mp3"));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output, "tavroctl: the player was removed\n");
    // An interrupted upload leaves nothing on the PC; a download leaves only its own source file.
    EXPECT_EQ(namesIn(pc_), GetParam().upload ? std::vector<std::string>{}
                                              : std::vector<std::string>{"pulled.mp3"});
    ASSERT_EQ(run("sim plug").status, 0);
    const auto names = listedNames();
    // After plugging in again, an upload's source must still be whole. A download may have stored
    // nothing, but if a name is listed, it must hold all the content.
    if (GetParam().upload || !names.empty()) {
        EXPECT_EQ(names, std::vector<std::string>{"pulled.mp3"});
        EXPECT_EQ(onFlash("pulled.mp3"), content);
    }
    expectCleanFlash();
}

INSTANTIATE_TEST_SUITE_P(Transfers, PulledPlayer,
                         ::testing::Values(PullCase{"Upload", true}, PullCase{"Download", false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(Safety, AFormatAfterTheDosFormatErrorSucceedsAndAnEndedOneSaysSo) {
    // A blank card makes the player report "DOS format error!". The format still exits 0 and
    // leaves an image that passes the check.
    ASSERT_EQ(run("sim card insert smc --blank --size 4").status, 0);
    auto result = run("format --medium smc --yes");
    EXPECT_NE(result.output.find("DOS format error!"), std::string::npos) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(player::test::checkImage(folder_ / "smc.img").status, 0);

    putFiles({"kept.mp3"});
    // With the format ending in status 255, the command fails with that status and the flash keeps
    // kept.mp3.
    ASSERT_EQ(run("sim faults set --format-end 255").status, 0);
    result = run("format --yes");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("status 255"), std::string::npos) << result.output;
    EXPECT_EQ(listedNames(), std::vector<std::string>{"kept.mp3"});
    expectCleanFlash();
}

TEST_F(Safety, AFailedDeleteStatusFails) {
    putFiles({"a.mp3", "b.mp3"});
    // The fault is set again for each status. Both 150 and 255 fail the delete, and both files
    // remain in order.
    for (const char* status : {"150", "255"}) {
        ASSERT_EQ(run(std::string("sim faults set --delete-status ") + status).status, 0);
        const auto result = run("delete --yes 1");
        EXPECT_EQ(result.status, 1) << status << result.output;
        EXPECT_EQ(listedNames(), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    }
    expectCleanFlash();
}

// A transfer stopped by a signal once it is seen to move.
struct SignalCase {
    const char* name;
    int signal;
    bool upload;
};

// These paths are built in member initializers from machine_. Base classes are constructed before
// members, so machine_ is ready when they are.
class Interrupted : public Safety, public ::testing::WithParamInterface<SignalCase> {
protected:
    fs::path temporary_ = machine_.root() / "tmp";
    fs::path output_ = machine_.root() / "output.txt";
};

TEST_P(Interrupted, StopsBetweenPiecesLeavesNothingBehindAndExitsWith128PlusTheSignal) {
    fs::create_directories(temporary_);
    const std::vector<std::uint8_t> content = patternBytes(3'000'000, 7);
    // 3000000 bytes in a slow transfer. The wait returns once the process is seen moving bytes in
    // pc_, so the signal arrives mid-transfer.
    const pid_t pid = startSlowTransfer(content, GetParam().upload, output_, temporary_);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitWhileRunning(
        pid, [&] { return movesBytesUnder(pid, pc_, static_cast<long long>(content.size())); }));
    // Meanwhile the player belongs to that process, and another command says so.
    const auto other = run("list");
    // While the transfer holds the player, a second command fails with the holder's pid rather
    // than the pipe-open message.
    EXPECT_EQ(other.status, 1) << other.output;
    EXPECT_NE(
        other.output.find("tavroctl: the player p1 is in use by process " + std::to_string(pid)),
        std::string::npos)
        << other.output;
    EXPECT_EQ(other.output.find("In pipe open error!"), std::string::npos) << other.output;
    ::kill(pid, GetParam().signal);
    // The exit is 128 plus the signal, for example 128 + 2 = 130 for SIGINT. On failure, the size
    // of the captured output is printed.
    EXPECT_EQ(finish(pid), 128 + GetParam().signal) << readFileBytes(output_).size();
    std::ifstream output(output_);
    const std::string text((std::istreambuf_iterator<char>(output)), {});
    EXPECT_NE(text.find("tavroctl: stopped by "), std::string::npos) << text;
    // Nothing left on the PC but what was there, nothing in the temporary folder.
    EXPECT_EQ(namesIn(pc_),
              GetParam().upload ? std::vector<std::string>{} : std::vector<std::string>{"big.mp3"});
    EXPECT_TRUE(fs::is_empty(temporary_));
    ASSERT_EQ(run("sim speed 0").status, 0);
    // An interrupted upload leaves big.mp3 on the player; an interrupted download stores nothing.
    EXPECT_EQ(listedNames(),
              GetParam().upload ? std::vector<std::string>{"big.mp3"} : std::vector<std::string>{});
    expectCleanFlash();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{"InterruptUpload", SIGINT, true},
                                           SignalCase{"TerminateUpload", SIGTERM, true},
                                           SignalCase{"HangUpUpload", SIGHUP, true},
                                           SignalCase{"InterruptDownload", SIGINT, false},
                                           SignalCase{"TerminateDownload", SIGTERM, false},
                                           SignalCase{"HangUpDownload", SIGHUP, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tavroctl::test
