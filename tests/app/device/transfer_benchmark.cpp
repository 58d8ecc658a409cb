// A 64 MiB upload and download through the whole job (job runner, device link, kernel stand-in,
// driver, emulated player with its FAT image) beside the raw stack in the same run: the same
// data moved with ReadFile in 64 KiB requests and WriteFile in 512-byte requests, without the
// job. The write command counts 16-bit sectors, so the download moves two files of 65535
// sectors each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/device/command_checks.h"
#include "app/device/device_link.h"
#include "platform/machine/machine.h"
#include "platform/user/devices.h"
#include "tests/app/device/job_bench.h"
#include "tests/player/player_harness.h"
#include "tests/support/driver_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace device;
using tests::JobBench;
using tests::kBenchDownloadFileBytes;
using tests::kBenchDownloadFiles;
using tests::kBenchUploadBytes;

// One machine for the whole run: a 200 MiB flash holding the 64 MiB file to upload.
class Bench : public JobBench {
public:
    // Prepares the machine before booting. The upload file is copied into the flash image, and the
    // download files are left in the PC folder. Listing after boot gives the positions that the
    // raw upload uses.
    Bench() {
        tests::installDriverInf(machine_.root());
        const fs::path folder = machine_.attach("p1", 200);
        usePcFolder(machine_.root() / "pc");
        player::test::writeFileBytes(pc("UpLoad.bin"),
                                     player::test::patternBytes(kBenchUploadBytes, 1));
        // mcopy writes the file straight into the FAT image. The PC copy is removed afterwards, so
        // the upload has a free target name.
        player::test::runTool("mcopy -i " + player::test::quoted(folder / "flash.img") + " " +
                              player::test::quoted(pc("UpLoad.bin")) + " ::UpLoad.bin");
        fs::remove(pc("UpLoad.bin"));
        // Every download file holds the same bytes with seed 2, so DownloadRaw can read one of
        // them and send it under each name.
        const auto piece = player::test::patternBytes(kBenchDownloadFileBytes, 2);
        for (int f = 0; f < kBenchDownloadFiles; ++f)
            player::test::writeFileBytes(pc(downName(f)), piece);
        platform::machine::bootMachineFrom(machine_.root());
        list();
    }
    // The machine is shut down when the static instance is destroyed at program exit.
    ~Bench() { platform::machine::shutDownMachine(); }

private:
    player::test::TempMachine machine_;
};

// Built on the first call and shared by all four benchmarks. Each benchmark calls it before its
// timed loop, so the setup is never timed.
Bench& bench() {
    static Bench instance;
    return instance;
}

void UploadJob(benchmark::State& state) {
    bench().uploadRounds(state, "UpLoad.bin");
}

// Each round opens a new link, sends the command with the file's listed position, and reads the in
// pipe in kPieceBytes requests. It stops when the upload size is reached, a read fails or a read
// returns nothing.
void UploadRaw(benchmark::State& state) {
    Bench& b = bench();
    std::vector<std::uint8_t> buffer(kPieceBytes);
    std::size_t moved = 0;
    for (auto _ : state) {
        DeviceLink link;
        link.sendCommand(tests::kBenchFlashCode,
                         static_cast<std::uint16_t>(b.position("UpLoad.bin")), 8);
        OwnedHandle pipe(link.openPipe(PipeSlot::in));
        moved = 0;
        while (moved < kBenchUploadBytes) {
            DWORD got = 0;
            if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(kPieceBytes), &got,
                          nullptr) ||
                got == 0)
                break;
            moved += got;
        }
    }
    // Only the last round's count is checked, since moved is reset at the start of each round.
    if (moved != kBenchUploadBytes)
        state.SkipWithError("the raw read did not arrive whole");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBenchUploadBytes));
}

void DownloadJob(benchmark::State& state) {
    bench().downloadRounds(state);
}

// Each round sends every download file as 0xFFFF sectors of kSectorBytes, followed by the
// directory sector that carries its name and size.
void DownloadRaw(benchmark::State& state) {
    Bench& b = bench();
    const auto data = player::test::readFileBytes(b.pc(Bench::downName(0)));
    b.downloadRounds(state, [&] {
        for (int f = 0; f < kBenchDownloadFiles; ++f) {
            DeviceLink link;
            OwnedHandle pipe(link.openPipe(PipeSlot::out));
            // Here the out pipe is opened before the command is sent; the upload sends its command
            // first and then opens the pipe.
            link.sendCommand(tests::kBenchFlashCode, 0xFFFF, 0);
            for (std::size_t at = 0; at < data.size(); at += kSectorBytes) {
                DWORD written = 0;
                WriteFile(pipe.get(), data.data() + at, static_cast<DWORD>(kSectorBytes), &written,
                          nullptr);
            }
            const auto sector =
                directorySectorFor(Bench::downName(f), static_cast<std::uint32_t>(data.size()));
            DWORD written = 0;
            WriteFile(pipe.get(), sector.data(), static_cast<DWORD>(sector.size()), &written,
                      nullptr);
        }
    });
}

// A fixed three rounds each, timed by wall clock, reported in milliseconds.
BENCHMARK(UploadRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(UploadJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DownloadRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DownloadJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
