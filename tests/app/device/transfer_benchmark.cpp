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
#include "app/device/device_listing.h"
#include "app/device/job_runner.h"
#include "app/device/jobs.h"
#include "platform/machine/machine.h"
#include "platform/user/devices.h"
#include "platform/user/message_box.h"
#include "tests/player/player_harness.h"
#include "tests/support/driver_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace device;

constexpr std::size_t kUploadBytes = 64u << 20;
constexpr std::size_t kDownloadFileBytes = 0xFFFFu * kSectorBytes;
constexpr int kDownloadFiles = 2;

class NullView : public DeviceListView {
public:
    void removeAllRows() override {}
    void insertRow(int, const DeviceRow&) override {}
    void setListColour(std::uint32_t) override {}
    void setStatusText(const std::string&) override {}
};

// One machine for the whole run: a 200 MiB flash holding the 64 MiB file to upload.
class Bench {
public:
    Bench() {
        tests::installDriverInf(machine_.root());
        folder_ = machine_.attach("p1", 200);
        pc_ = machine_.root() / "pc";
        fs::create_directories(pc_);
        player::test::writeFileBytes(pc_ / "UpLoad.bin",
                                     player::test::patternBytes(kUploadBytes, 1));
        player::test::runTool("mcopy -i " + player::test::quoted(folder_ / "flash.img") + " " +
                              player::test::quoted(pc_ / "UpLoad.bin") + " ::UpLoad.bin");
        fs::remove(pc_ / "UpLoad.bin");
        const auto piece = player::test::patternBytes(kDownloadFileBytes, 2);
        for (int f = 0; f < kDownloadFiles; ++f)
            player::test::writeFileBytes(pc_ / downName(f), piece);
        platform::machine::bootMachineFrom(machine_.root());
        list();
    }
    ~Bench() { platform::machine::shutDownMachine(); }

    static std::string downName(int file) { return "down" + std::to_string(file) + ".bin"; }
    void list() { refreshDeviceList(context_, view_); }
    fs::path pc(const std::string& name) const { return pc_ / name; }
    // The listed position of a name, 1-based.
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
    fs::path folder_;
    fs::path pc_;
    TransferContext context_;
    NullView view_;
    platform::user::MessageBoxRecorder boxes_;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void UploadJob(benchmark::State& state) {
    Bench& b = bench();
    std::error_code error;
    for (auto _ : state) {
        // Every round uploads into a new file: replacing the last round's copy would add the
        // file system's cost of freeing 64 MiB, which the raw read does not have either.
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

void UploadRaw(benchmark::State& state) {
    Bench& b = bench();
    std::vector<std::uint8_t> buffer(kPieceBytes);
    std::size_t moved = 0;
    for (auto _ : state) {
        DeviceLink link;
        link.sendCommand(9, static_cast<std::uint16_t>(b.position("UpLoad.bin")), 8);
        OwnedHandle pipe(link.openPipe(PipeSlot::in));
        moved = 0;
        while (moved < kUploadBytes) {
            DWORD got = 0;
            if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(kPieceBytes), &got,
                          nullptr) ||
                got == 0)
                break;
            moved += got;
        }
    }
    if (moved != kUploadBytes)
        state.SkipWithError("the raw read did not arrive whole");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUploadBytes));
}

void DownloadJob(benchmark::State& state) {
    Bench& b = bench();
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

void DownloadRaw(benchmark::State& state) {
    Bench& b = bench();
    const auto data = player::test::readFileBytes(b.pc(Bench::downName(0)));
    for (auto _ : state) {
        for (int f = 0; f < kDownloadFiles; ++f) {
            DeviceLink link;
            OwnedHandle pipe(link.openPipe(PipeSlot::out));
            link.sendCommand(9, 0xFFFF, 0);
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
        state.PauseTiming();
        b.list();
        for (int f = 0; f < kDownloadFiles; ++f) {
            if (b.position(Bench::downName(f)) == 0)
                state.SkipWithError("a raw write did not arrive");
            b.deleteFile(Bench::downName(f));
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * kDownloadFiles * kDownloadFileBytes));
}

BENCHMARK(UploadRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(UploadJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DownloadRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DownloadJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
