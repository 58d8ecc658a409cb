// The driver's control interface from user mode: DeviceIoControl with any control code, any
// input and output lengths, and command blocks with any fields and any 32-bit user addresses
// (valid, zero, pointing past a variable, freed, or made up), on the device and on its pipes,
// through the real kernel stand-in and driver to the emulated player. Nothing may crash or
// hang, and the verifier must find nothing (pool, IRPs, spin locks, pending requests).
//
// One simulated machine runs for the whole process, in a temporary folder removed at exit.
// Nothing here reads or writes a bulk pipe, so no input ever waits for the bulk time-out.
//
// Input: operations (an operation byte and its arguments) to the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "driver/public/velloc_interface.h"
#include "fuzz/input_reader.h"
#include "fuzz/player/player_fuzzing.h"
#include "platform/kernel/verifier_report.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/user/devices.h"
#include "platform/user/setupapi.h"
#include "tests/support/driver_machine.h"
#include "tests/support/interface_path.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The driver's control codes are 4 apart, functions 0 to 5; function 6 is unknown.
constexpr DWORD kFirstControlCode = velloc::ioctlGetConfigDescriptor;
constexpr DWORD kKnownFunctions = 7;
constexpr std::uint32_t kFlashSectors = 512;
constexpr std::size_t kCommandBlockSize = velloc::command_block::size;
constexpr std::size_t kMaxOperations = 32;
constexpr std::size_t kMaxVariables = 6;
constexpr std::array<const char*, 4> kHandleSuffixes{"", "\\PIPE00", "\\PIPE01", "\\PIPE02"};

void failOnVerifierViolations() {
    const auto violations = tests::takeVerifierViolations();
    if (violations.empty())
        return;
    for (const auto& violation : violations)
        std::fprintf(stderr, "verifier: %s\n", violation.c_str());
    std::abort();
}

// A caller variable of any size, addressable at a 32-bit user address while it lives.
struct UserVariable {
    explicit UserVariable(std::span<const std::uint8_t> initial)
        : bytes(initial.begin(), initial.end()), address(bytes.data(), bytes.size()) {}
    std::vector<std::uint8_t> bytes;
    platform::user::UserAddress address;
};

// What one input works with: its handles and variables, all released at its end.
class Session {
public:
    explicit Session(const std::string& interfacePath) : path_(interfacePath) {
        handles_.fill(INVALID_HANDLE_VALUE);
    }
    ~Session() {
        for (HANDLE handle : handles_)
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool sentVendorRequest() const { return sentVendorRequest_; }

    void operation(fuzz::InputReader& in) {
        switch (in.byte() % 5) {
            case 0:
            case 1:
                commandBlock(in);
                break;
            case 2:
                rawControl(in);
                break;
            case 3:
                if (variables_.size() < kMaxVariables) {
                    const std::size_t quarter = in.byte();
                    const std::size_t size = quarter * 4 + in.byte() % 4 + 1;
                    std::vector<std::uint8_t> initial(size, 0);
                    const auto given = in.bytes(std::min<std::size_t>(size, 4));
                    std::copy(given.begin(), given.end(), initial.begin());
                    variables_.push_back(std::make_unique<UserVariable>(initial));
                }
                break;
            case 4:
                if (!variables_.empty()) {
                    freed_.push_back(variables_.back()->address.value());
                    variables_.pop_back();
                }
                break;
        }
    }

private:
    HANDLE handle(std::uint8_t choice) {
        const std::size_t which = choice % kHandleSuffixes.size();
        if (handles_[which] == INVALID_HANDLE_VALUE)
            handles_[which] =
                CreateFileA((path_ + kHandleSuffixes[which]).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        return handles_[which];
    }

    DWORD controlCode(fuzz::InputReader& in) {
        const std::uint8_t choice = in.byte();
        if (choice < 0xF0)
            return kFirstControlCode + 4 * (choice % kKnownFunctions);
        return in.u32();
    }

    // A user address: zero, inside or just past a live variable, a freed one, or any number.
    std::uint32_t address(fuzz::InputReader& in) {
        const std::uint8_t choice = in.byte();
        switch (choice % 4) {
            case 0:
                return 0;
            case 1:
            case 2: {
                if (variables_.empty())
                    return 0;
                const auto& variable = *variables_[in.byte() % variables_.size()];
                const std::uint8_t offset = in.byte();
                // Mostly the variable itself; with the top bit an offset that may run past it.
                return variable.address.value() + ((offset & 0x80) != 0 ? offset & 0x7F : 0);
            }
            default:
                if (!freed_.empty() && (choice & 0x80) == 0)
                    return freed_[choice % freed_.size()];
                return in.u32();
        }
    }

    void commandBlock(fuzz::InputReader& in) {
        HANDLE device = handle(in.byte());
        const DWORD code = controlCode(in);
        namespace field = velloc::command_block;
        std::array<std::uint8_t, kCommandBlockSize> block{};
        block[field::request] = in.byte();
        const auto fields = in.bytes(4);  // value and index
        std::copy(fields.begin(), fields.end(), block.begin() + field::value);
        const std::uint32_t data = address(in);
        const std::uint32_t length = address(in);
        common::storeLe32(std::span(block).subspan(field::dataAddress), data);
        common::storeLe32(std::span(block).subspan(field::lengthAddress), length);
        block[field::direction] = in.byte() % 2 == 0 ? 0 : 1;
        const std::uint8_t sizes = in.byte();
        // Mostly the whole block; otherwise a shorter or longer input buffer.
        std::vector<std::uint8_t> input(block.begin(), block.end());
        if (const std::size_t choice = sizes & 0x0Fu; choice >= 12)
            input.resize((choice - 12) * 12 + choice % 2);  // 0, 13, 24 or 37 bytes
        std::vector<std::uint8_t> output((sizes >> 4) * 8u);
        send(device, code, input, output);
    }

    void rawControl(fuzz::InputReader& in) {
        HANDLE device = handle(in.byte());
        const DWORD code = controlCode(in);
        const auto given = in.bytes(in.byte() % 48);
        std::vector<std::uint8_t> input(given.begin(), given.end());
        std::vector<std::uint8_t> output(in.byte() % 96);
        send(device, code, input, output);
    }

    void send(HANDLE device, DWORD code, std::vector<std::uint8_t>& input,
              std::vector<std::uint8_t>& output) {
        if (code == velloc::ioctlVendorRequest)
            sentVendorRequest_ = true;
        DWORD returned = 0;
        const BOOL done = DeviceIoControl(device, code, input.empty() ? nullptr : input.data(),
                                          static_cast<DWORD>(input.size()),
                                          output.empty() ? nullptr : output.data(),
                                          static_cast<DWORD>(output.size()), &returned, nullptr);
        if (done && returned > output.size()) {
            std::fprintf(stderr, "control code %#x returned %u bytes into %zu\n", code, returned,
                         output.size());
            std::abort();
        }
    }

    std::string path_;
    std::array<HANDLE, kHandleSuffixes.size()> handles_{};
    std::vector<std::unique_ptr<UserVariable>> variables_;
    std::vector<std::uint32_t> freed_;
    bool sentVendorRequest_ = false;
};

class DriverHarness {
public:
    DriverHarness() {
        const fs::path infs = temp_.path() / "windows" / "inf";
        fs::create_directories(infs);
        fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf", infs / "Velloc.inf");
        platform::machine::attachPlayer(temp_.path(), "fuzz", player::PlayerSettings{}, 1);
        // A flash of 256 KiB in place of the smallest the folder administration makes (1 MiB),
        // so that restoring it after an input costs little.
        flashPath_ = platform::machine::existingPlayerFolder(temp_.path(), "fuzz") / "flash.img";
        player::fuzzing::createSmallMedium(flashPath_, kFlashSectors);
        flash_ = player::fuzzing::readWholeFile(flashPath_);
        platform::machine::bootMachineFrom(temp_.path());
        path_ = tavro_test::firstInterfacePath(velloc::interfaceClassGuid);
        if (path_.empty()) {
            std::fprintf(stderr, "the player's device interface did not appear\n");
            std::abort();
        }
    }
    ~DriverHarness() {
        platform::machine::shutDownMachine();
        failOnVerifierViolations();
    }
    DriverHarness(const DriverHarness&) = delete;
    DriverHarness& operator=(const DriverHarness&) = delete;

    void run(fuzz::InputReader& in) {
        bool reachedPlayer = false;
        {
            Session session(path_);
            for (std::size_t n = 0; n < kMaxOperations && !in.empty(); ++n)
                session.operation(in);
            reachedPlayer = session.sentVendorRequest();
        }
        failOnVerifierViolations();
        // Commands may have written or formatted the flash: the next input starts as this one did.
        if (reachedPlayer)
            player::fuzzing::overwriteFile(flashPath_, flash_);
    }

private:
    tests::TempFolder temp_{"tavro-fuzz-driver"};
    fs::path flashPath_;
    std::vector<std::uint8_t> flash_;
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DriverHarness harness;
    fuzz::InputReader in({data, size});
    harness.run(in);
    return 0;
}
