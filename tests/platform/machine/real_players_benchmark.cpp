// A 64 MiB upload and download through the whole job on a real player (libusb, usbdevfs in the
// umockdev bed, an emulated player answering) beside the same jobs on the simulated bus in the
// same run. Run it in the bed: tests/support/in-usbdevfs-bed.sh build/bin/real_players_benchmark
// The write command counts 16-bit sectors, so the download moves two files of 65535 sectors.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/player_settings.h"
#include "tests/app/device/job_bench.h"
#include "tests/player/player_harness.h"
#include "tests/support/driver_machine.h"
#include "tests/support/usbdevfs_bed.h"

namespace {

namespace fs = std::filesystem;
using tests::JobBench;
using tests::kBenchDownloadFileBytes;
using tests::kBenchDownloadFiles;
using tests::kBenchUploadBytes;

constexpr std::uint32_t kFlashMiB = 200;

enum Bus { simulated = 0, libusb = 1 };

void putOnFlash(const fs::path& folder, const fs::path& file, const std::string& name) {
    player::test::runTool("mcopy -i " + player::test::quoted(folder / "flash.img") + " " +
                          player::test::quoted(file) + " ::" + name);
}

// The machine of the run: a simulated player and a real one, each with the 64 MiB file to
// upload; the machine is booted with the player of the bus measured.
class Bench : public JobBench {
public:
    Bench() {
        tests::installDriverInf(machine_.root());
        const fs::path simulatedFolder = machine_.attach("p1", kFlashMiB);
        const fs::path realFolder = bedPlayers_.attach("bed", kFlashMiB);
        usePcFolder(machine_.root() / "pc");
        player::test::writeFileBytes(pc("UpLoad.bin"),
                                     player::test::patternBytes(kBenchUploadBytes, 1));
        putOnFlash(simulatedFolder, pc("UpLoad.bin"), "UpLoad.bin");
        putOnFlash(realFolder, pc("UpLoad.bin"), "UpLoad.bin");
        fs::remove(pc("UpLoad.bin"));
        const auto piece = player::test::patternBytes(kBenchDownloadFileBytes, 2);
        for (int f = 0; f < kBenchDownloadFiles; ++f)
            player::test::writeFileBytes(pc(downName(f)), piece);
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

private:
    player::test::TempMachine machine_;
    player::test::TempMachine bedPlayers_;
    tavro_test::UsbdevfsBed bed_;
    int bus_ = -1;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void Upload(benchmark::State& state) {
    Bench& b = bench();
    b.use(static_cast<Bus>(state.range(0)));
    b.uploadRounds(state, "UpLoad.bin");
}

void Download(benchmark::State& state) {
    Bench& b = bench();
    b.use(static_cast<Bus>(state.range(0)));
    b.downloadRounds(state);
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
