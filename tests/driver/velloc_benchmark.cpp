// Throughput of the whole stack: ReadFile and WriteFile of 64 KiB requests through the driver,
// the bus and the host controller to a device that answers at once (an unthrottled bus).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/user/devices.h"
#include "platform/user/setupapi.h"

namespace {

constexpr GUID playerInterface = {
    0xCB519FA1, 0xE908, 0x11D2, {0xAA, 0xDD, 0x00, 0x60, 0x67, 0x34, 0x87, 0xB7}};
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

std::string interfacePath() {
    HDEVINFO set = SetupDiGetClassDevsA(&playerInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::string path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &playerInterface, 0, &data)) {
        std::vector<char> storage(512);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        detail->cbSize = detailRecordSize32;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, 512, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

// A system root with the driver's INF and no players; the instant device is plugged in directly.
struct Machine {
    Machine() {
        root = std::filesystem::temp_directory_path() /
               ("velloc-benchmark-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "windows" / "inf");
        std::filesystem::copy_file(std::filesystem::path(TAVRO_SOURCE_DIR) / "driver/Velloc.inf",
                                   root / "windows" / "inf" / "Velloc.inf",
                                   std::filesystem::copy_options::overwrite_existing);
        ::setenv("TAVRO_SYSTEM_ROOT", root.c_str(), 1);
        platform::machine::bootMachine();
        platform::machine::attachUsbDevice("instant", std::make_shared<InstantDevice>());
        path = interfacePath();
    }
    ~Machine() {
        platform::machine::shutDownMachine();
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    std::string path;
};

Machine& machine() {
    static Machine instance;
    return instance;
}

void moveThroughPipe(benchmark::State& state, bool read) {
    const std::string pipe = machine().path + (read ? "\\PIPE00" : "\\PIPE01");
    HANDLE handle =
        CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the pipe does not open");
        return;
    }
    std::vector<std::uint8_t> buffer(requestSize, 0x5A);
    for (auto _ : state) {
        for (std::size_t moved = 0; moved < bytesPerRound; moved += requestSize) {
            DWORD done = 0;
            const BOOL ok = read ? ReadFile(handle, buffer.data(), requestSize, &done, nullptr)
                                 : WriteFile(handle, buffer.data(), requestSize, &done, nullptr);
            if (!ok || done != requestSize) {
                state.SkipWithError("a transfer fell short");
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerRound));
    CloseHandle(handle);
}

void ReadFile64MiB(benchmark::State& state) {
    moveThroughPipe(state, true);
}
void WriteFile64MiB(benchmark::State& state) {
    moveThroughPipe(state, false);
}

BENCHMARK(ReadFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
