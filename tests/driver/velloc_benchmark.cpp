// Throughput of the whole stack: ReadFile and WriteFile through the driver, the bus and the host
// controller, to a device that answers at once (an unthrottled bus) and to the emulated player
// with its FAT flash: 64 MiB read in 64 KiB requests and written in 512-byte requests, as the
// jobs move files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/user/devices.h"
#include "platform/user/setupapi.h"
#include "player/player_folder.h"
#include "tests/driver/player_machine_fixture.h"
#include "tests/support/driver_machine.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr std::size_t requestSize = 65536;
constexpr std::size_t bytesPerRound = 64u << 20;

// Answers every transfer in full at once.
class InstantDevice : public usb::UsbDevice {
public:
    usb::UsbResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override {
        static constexpr std::uint8_t device[18] = {18,   1,    0, 2, 0, 0, 0, 64, 0xB0,
                                                    0x7A, 0x01, 3, 0, 1, 0, 0, 0,  1};
        static constexpr std::uint8_t configuration[] = {
            9, 2,    41, 0, 2, 1, 0, 0x80, 50, 9,    4,    0, 0, 0, 0xFF, 0, 0,    0,    9, 4, 1, 0,
            2, 0xFF, 0,  0, 0, 7, 5, 0x81, 2,  0x00, 0x02, 0, 7, 5, 0x02, 2, 0x00, 0x02, 0};
        if (setup.bmRequestType == 0x80 && setup.bRequest == 6) {
            const bool isDevice = (setup.wValue >> 8) == 1;
            const std::size_t size = isDevice ? sizeof device : sizeof configuration;
            const std::size_t count = std::min(size, data.size());
            std::memcpy(data.data(), isDevice ? device : configuration, count);
            return {usb::UsbStatus::ok, count};
        }
        return {usb::UsbStatus::ok, 0};
    }
    usb::UsbResult bulkIn(std::uint8_t, std::span<std::uint8_t> buffer) override {
        return {usb::UsbStatus::ok, buffer.size()};
    }
    usb::UsbResult bulkOut(std::uint8_t, std::span<const std::uint8_t> data) override {
        return {usb::UsbStatus::ok, data.size()};
    }
    void resetEndpoint(std::uint8_t) override {}
    void portReset() override {}
};

// The interface path of the device plugged in under name.
std::string interfacePath(const std::string& name) {
    HDEVINFO set = SetupDiGetClassDevsA(&velloc::interfaceClassGuid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::string path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0;
         SetupDiEnumDeviceInterfaces(set, nullptr, &velloc::interfaceClassGuid, index, &data);
         ++index) {
        std::vector<char> storage(512);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        detail->cbSize = detailRecordSize32;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, 512, nullptr, nullptr) &&
            std::string(detail->DevicePath).find("#" + name + "#") != std::string::npos)
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

constexpr std::size_t filesPerRound = 4;  // a write command moves at most 65535 sectors
constexpr std::size_t fileBytes = bytesPerRound / filesPerRound;
using tavro_test::CommandIndex;
using tavro_test::flashRequest;

std::string benchmarkFileName(std::size_t file) {
    return "BENCH" + std::to_string(file) + ".MP3";
}

// A system root with the driver's INF and one emulated player with room for the benchmark's
// files, on which the instant device is plugged in as well.
struct Machine {
    Machine() {
        tests::installDriverInf(root);
        ::setenv("TAVRO_SYSTEM_ROOT", root.c_str(), 1);
        // The files to read, those written, and room for one more: a file written again is
        // replaced only once its new copy is stored.
        platform::machine::attachPlayer(root, "bench", player::PlayerSettings{},
                                        (2 * bytesPerRound + fileBytes) / (1u << 20) + 8);
        folder = platform::machine::existingPlayerFolder(root, "bench");
        // The files to read, put on the flash beside the bus.
        const auto source = root / "source.bin";
        const auto content = tavro_test::pattern(fileBytes);
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        for (std::size_t file = 0; file < filesPerRound; ++file) {
            const std::string command = "mcopy -i '" + (folder / "flash.img").string() + "' '" +
                                        source.string() + "' ::" + benchmarkFileName(file);
            if (std::system(command.c_str()) != 0)
                std::abort();
        }
        std::filesystem::remove(source);
        platform::machine::bootMachine();
        platform::machine::attachUsbDevice("instant", std::make_shared<InstantDevice>());
        path = interfacePath("instant");
        playerPath = interfacePath("bench");
    }
    ~Machine() { platform::machine::shutDownMachine(); }
    tests::TempFolder temp{"velloc-benchmark"};
    std::filesystem::path root = temp.path();
    std::filesystem::path folder;
    std::string path;
    std::string playerPath;
};

Machine& machine() {
    static Machine instance;
    return instance;
}

HANDLE openPipe(const std::string& devicePath, bool read) {
    const std::string pipe = devicePath + (read ? "\\PIPE00" : "\\PIPE01");
    return CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

void moveThroughPipe(benchmark::State& state, bool read, DWORD pieceSize) {
    HANDLE handle = openPipe(machine().path, read);
    if (handle == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the pipe does not open");
        return;
    }
    std::vector<std::uint8_t> buffer(pieceSize, 0x5A);
    for (auto _ : state) {
        for (std::size_t moved = 0; moved < bytesPerRound; moved += pieceSize) {
            DWORD done = 0;
            const BOOL ok = read ? ReadFile(handle, buffer.data(), pieceSize, &done, nullptr)
                                 : WriteFile(handle, buffer.data(), pieceSize, &done, nullptr);
            if (!ok || done != pieceSize) {
                state.SkipWithError("a transfer fell short");
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerRound));
    CloseHandle(handle);
}

void ReadFile64MiB(benchmark::State& state) {
    moveThroughPipe(state, true, requestSize);
}
void WriteFile64MiB(benchmark::State& state) {
    moveThroughPipe(state, false, requestSize);
}
// The stack's own share of a 512-byte write: the same requests to a device that costs nothing.
void WriteFile64MiBIn512ByteRequests(benchmark::State& state) {
    moveThroughPipe(state, false, 512);
}

// The player's files read back as the upload job reads them: a read command, then 64 KiB
// requests.
void PlayerRead64MiB(benchmark::State& state) {
    HANDLE handle = openPipe(machine().playerPath, true);
    if (handle == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the player's pipe does not open");
        return;
    }
    std::vector<std::uint8_t> buffer(requestSize);
    for (auto _ : state) {
        for (std::size_t file = 0; file < filesPerRound; ++file) {
            if (!tavro_test::sendCommand(handle, flashRequest, static_cast<std::uint16_t>(file + 1),
                                         CommandIndex::readFile)) {
                state.SkipWithError("the read command failed");
                break;
            }
            for (std::size_t moved = 0; moved < fileBytes; moved += requestSize) {
                DWORD done = 0;
                if (!ReadFile(handle, buffer.data(), requestSize, &done, nullptr) ||
                    done != requestSize) {
                    state.SkipWithError("a read fell short");
                    break;
                }
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerRound));
    CloseHandle(handle);
}

// Files written to the player as the download job sends them: a write command, the data in
// 512-byte requests, the directory sector. Each round replaces the files of the last one.
void PlayerWrite64MiBIn512ByteRequests(benchmark::State& state) {
    HANDLE handle = openPipe(machine().playerPath, false);
    if (handle == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the player's pipe does not open");
        return;
    }
    constexpr std::size_t sector = 512;
    const auto content = tavro_test::pattern(fileBytes);
    for (auto _ : state) {
        for (std::size_t file = 0; file < filesPerRound; ++file) {
            if (!tavro_test::sendCommand(handle, flashRequest,
                                         static_cast<std::uint16_t>(fileBytes / sector),
                                         CommandIndex::writeFile)) {
                state.SkipWithError("the write command failed");
                break;
            }
            DWORD done = 0;
            for (std::size_t moved = 0; moved < fileBytes; moved += sector)
                if (!WriteFile(handle, content.data() + moved, sector, &done, nullptr) ||
                    done != sector) {
                    state.SkipWithError("a write fell short");
                    break;
                }
            const auto entry = tavro_test::directorySector("BENCHW" + std::to_string(file) + ".MP3",
                                                           static_cast<std::uint32_t>(fileBytes));
            if (!WriteFile(handle, entry.data(), sector, &done, nullptr) || done != sector)
                state.SkipWithError("the player refused the file");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerRound));
    CloseHandle(handle);
}

BENCHMARK(ReadFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteFile64MiBIn512ByteRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlayerRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlayerWrite64MiBIn512ByteRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
