// Bulk throughput of the emulated player with an unthrottled bus: two files of 32 MiB written and
// read back in 512-byte bulk transfers, the pieces the driver sends.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "tests/support/temp_folder.h"
#include "usb/player_protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace player;
using protocol::CommandIndex;
using protocol::kSectorBytes;

struct Bench {
    tests::TempFolder temp{"tavro-player-bench"};
    fs::path root = temp.path();
    std::unique_ptr<EmulatedPlayer> device;

    Bench() {
        platform::machine::attachPlayer(root, "bench", PlayerSettings{}, 256);
        device =
            platform::machine::openEmulatedPlayer(platform::machine::playersFolder(root) / "bench");
        std::array<std::uint8_t, 0> none{};
        device->control({0x00, 9, 1, 0, 0}, none);
    }

    void command(std::uint16_t value, CommandIndex index) {
        std::array<std::uint8_t, 0> none{};
        device->control({protocol::kVendorToInterface, protocol::requestFor(Medium::flash), value,
                         static_cast<std::uint16_t>(index), 0},
                        none);
    }
};

void BM_WriteThenRead64MiB(benchmark::State& state) {
    Bench bench;
    std::array<std::uint8_t, kSectorBytes> piece{};
    piece.fill(0x5A);
    // The write command counts sectors in 16 bits: 32 MiB less a sector is the most one file can
    // take, so the 64 MiB are moved as two files.
    constexpr std::uint16_t kSectors = 0xFFFF;
    std::array<std::uint8_t, kSectorBytes> directory{};
    for (auto _ : state) {
        std::size_t moved = 0;
        // Drop an earlier round's files: file 1 twice, as the later file moves up.
        for (int file = 0; file < 2; ++file) {
            bench.command(1, CommandIndex::deleteFile);
            bench.device->bulkIn(0x81, directory);
        }
        for (int file = 0; file < 2; ++file) {
            bench.command(kSectors, CommandIndex::writeFile);
            for (std::uint32_t s = 0; s < kSectors; ++s)
                moved += bench.device->bulkOut(0x02, piece).transferred;
            directory.fill(' ');
            directory[0] = static_cast<std::uint8_t>('a' + file);
            directory[1] = 0;
            directory[25] = 0;
            const auto size = static_cast<std::uint32_t>(kSectors * kSectorBytes);
            for (int i = 0; i < 4; ++i)
                directory[static_cast<std::size_t>(28 + i)] =
                    static_cast<std::uint8_t>(size >> (8 * i));
            bench.device->bulkOut(0x02, directory);
        }
        for (std::uint16_t file = 1; file <= 2; ++file) {
            bench.command(file, CommandIndex::readFile);
            for (std::uint32_t s = 0; s < kSectors; ++s)
                moved += bench.device->bulkIn(0x81, piece).transferred;
        }
        if (moved != 4u * kSectors * kSectorBytes)
            state.SkipWithError("short transfer");
        benchmark::DoNotOptimize(piece);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * 4 * kSectors * kSectorBytes));
}
BENCHMARK(BM_WriteThenRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
