// A 64 MiB upload and download through the whole job on a real player (libusb, usbdevfs in the
// umockdev bed, an emulated player answering) beside the same jobs on the simulated bus in the
// same run. Run it in the bed: tests/support/in-usbdevfs-bed.sh build/bin/real_players_benchmark
// The write command counts 16-bit sectors, so the download moves two files of 65535 sectors.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/device/device_listing.h"
#include "app/device/job_runner.h"
#include "app/device/jobs.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_settings.h"
#include "platform/user/message_box.h"
#include "tests/player/player_harness.h"
#include "tests/support/usbdevfs_bed.h"

namespace {

namespace fs = std::filesystem;
using namespace device;

constexpr std::size_t kUploadBytes = 64u << 20;
constexpr std::size_t kDownloadFileBytes = 0xFFFFu * kSectorBytes;
constexpr int kDownloadFiles = 2;
constexpr std::uint32_t kFlashMiB = 200;

enum Bus { simulated = 0, libusb = 1 };

class NullView : public DeviceListView {
public:
    void removeAllRows() override {}
    void insertRow(int, const DeviceRow&) override {}
    void setListColour(std::uint32_t) override {}
    void setStatusText(const std::string&) override {}
};

void putOnFlash(const fs::path& folder, const fs::path& file, const std::string& name) {
    player::test::runTool("mcopy -i " + player::test::quoted(folder / "flash.img") + " " +
                          player::test::quoted(file) + " ::" + name);
}

// The machine of the run: a simulated player and a real one, each with the 64 MiB file to
// upload; the machine is booted with the player of the bus measured.
class Bench {
public:
    Bench() {
        fs::create_directories(machine_.root() / "windows" / "inf");
        fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "driver" / "Velloc.inf",
                      machine_.root() / "windows" / "inf" / "Velloc.inf");
        const fs::path simulatedFolder = machine_.attach("p1", kFlashMiB);
        const fs::path realFolder = bedPlayers_.attach("bed", kFlashMiB);
        pc_ = machine_.root() / "pc";
        fs::create_directories(pc_);
        player::test::writeFileBytes(pc_ / "UpLoad.bin",
                                     player::test::patternBytes(kUploadBytes, 1));
        putOnFlash(simulatedFolder, pc_ / "UpLoad.bin", "UpLoad.bin");
        putOnFlash(realFolder, pc_ / "UpLoad.bin", "UpLoad.bin");
        fs::remove(pc_ / "UpLoad.bin");
        const auto piece = player::test::patternBytes(kDownloadFileBytes, 2);
        for (int f = 0; f < kDownloadFiles; ++f)
            player::test::writeFileBytes(pc_ / downName(f), piece);
        bed_.plug(platform::machine::openEmulatedPlayer(realFolder), player::kDefaultIdentity.vid,
                  player::kDefaultIdentity.pid);
    }
    ~Bench() { platform::machine::shutDownMachine(); }

    void use(Bus bus) {
        if (bus_ == bus)
            return;
        platform::machine::shutDownMachine();
        platform::machine::choosePlayer(bus == libusb ? "usb-1-2" : "p1");
        platform::machine::bootMachineFrom(machine_.root());
        bus_ = bus;
        list();
    }

    static std::string downName(int file) { return "down" + std::to_string(file) + ".bin"; }
    void list() { refreshDeviceList(context_, view_); }
    fs::path pc(const std::string& name) const { return pc_ / name; }
    int position(const std::string& name) const {
        for (int p = 0; p < context_.listedCount[kFlash]; ++p)
            if (formatDeviceRow(context_.entries[kFlash][static_cast<std::size_t>(p)]).name == name)
                return p + 1;
        return 0;
    }
    void runJob() {
        JobRunner runner(context_);
        runner.start();
        runner.runUntilClosed();
    }
    void deleteFile(const std::string& name) {
        context_.jobKind = JobKind::deleteFile;
        context_.deleteItem = position(name);
        context_.jobRunning = 1;
        runJob();
        list();
    }

    player::test::TempMachine machine_;
    player::test::TempMachine bedPlayers_;
    tavro_test::UsbdevfsBed bed_;
    fs::path pc_;
    TransferContext context_;
    NullView view_;
    platform::user::MessageBoxRecorder boxes_;
    int bus_ = -1;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void Upload(benchmark::State& state) {
    Bench& b = bench();
    b.use(static_cast<Bus>(state.range(0)));
    std::error_code error;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(b.pc("up.copy"), error);
        state.ResumeTiming();
        b.context_.pcFilePath = b.pc("up.copy").string();
        b.context_.proceed = 1;
        b.context_.replaceConfirmed = 0;
        b.context_.uploadItem = b.position("UpLoad.bin");
        b.context_.mediumCode = 9;
        b.context_.jobMedium = kFlash;
        b.context_.jobKind = JobKind::upload;
        b.context_.jobRunning = 1;
        b.runJob();
    }
    if (fs::file_size(b.pc("up.copy"), error) != kUploadBytes)
        state.SkipWithError("the upload did not arrive whole");
    fs::remove(b.pc("up.copy"), error);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadBytes));
}

void Download(benchmark::State& state) {
    Bench& b = bench();
    b.use(static_cast<Bus>(state.range(0)));
    for (auto _ : state) {
        for (int f = 0; f < kDownloadFiles; ++f) {
            b.context_.pcFilePath = b.pc(Bench::downName(f)).string();
            b.context_.convertOnTransfer = 0;
            b.context_.mediumCode = 9;
            b.context_.jobKind = JobKind::download;
            b.context_.jobRunning = 1;
            b.runJob();
        }
        state.PauseTiming();
        b.list();
        for (int f = 0; f < kDownloadFiles; ++f) {
            if (b.position(Bench::downName(f)) == 0)
                state.SkipWithError("a download did not arrive");
            b.deleteFile(Bench::downName(f));
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * kDownloadFiles * kDownloadFileBytes));
}

// Argument 0: the simulated bus; 1: libusb through usbdevfs.
BENCHMARK(Upload)
    ->Arg(simulated)
    ->Arg(libusb)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(Download)
    ->Arg(simulated)
    ->Arg(libusb)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
