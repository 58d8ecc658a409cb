// Present devices and driver updates on the real kernel stand-in with emulated players attached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/public/velloc_interface.h"
#include "platform/kernel/verifier_report.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/setup/driver_update.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "platform/user/setupapi.h"
#include "tests/platform/setup/temp_folder.h"
#include "tests/support/case_names.h"
#include "tests/support/driver_machine.h"
#include "tests/support/interface_path.h"
#include "tests/support/source_tree.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDriverInf = tests::sourceDir() / "driver" / "Velloc.inf";

class MachineWithPlayer : public testing::Test {
protected:
    MachineWithPlayer() {
        platform::kernel::clearVerifierViolations();
        fs::create_directories(root_.path() / "windows" / "inf");
        platform::machine::attachPlayer(root_.path(), "player1", player::PlayerSettings{}, 2);
        platform::machine::bootMachineFrom(root_.path());
    }
    ~MachineWithPlayer() override {
        platform::machine::shutDownMachine();
        for (const auto& violation : tests::takeVerifierViolations())
            ADD_FAILURE() << "verifier: " << violation;
    }

    static int playerInterfaces() {
        return tavro_test::presentInterfaceCount(velloc::interfaceClassGuid);
    }

    setup_test::TempFolder root_;
    setup_test::ScopedEnvironment environment_{"TAVRO_SYSTEM_ROOT", root_.path().string()};
};

// Reads a device's hardware ids with the platform's protocol; the calls' last errors in order.
struct HardwareIdRead {
    std::vector<DWORD> errors;
    std::string ids;
};

HardwareIdRead readHardwareIds(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HardwareIdRead read;
    std::vector<BYTE> buffer;
    DWORD required = 0;
    DWORD type = 0;
    for (;;) {
        SetLastError(12345);
        const BOOL done =
            SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &required);
        read.errors.push_back(GetLastError());
        if (done) {
            EXPECT_EQ(type, REG_MULTI_SZ);
            EXPECT_EQ(required, buffer.size());
            read.ids.assign(buffer.begin(), buffer.end());
            return read;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= buffer.size())
            return read;
        if (buffer.empty())
            buffer.assign(required - 1, 0);  // one byte short first
        else
            buffer.assign(required, 0);
    }
}

TEST_F(MachineWithPlayer, PresentDevicesListTheirHardwareIdsWithTheBufferSizeProtocol) {
    const HDEVINFO set =
        SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<HardwareIdRead> reads;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    DWORD index = 0;
    for (; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        reads.push_back(readHardwareIds(set, device));
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(reads.size(), 3u) << "the system root, the root hub and the player";

    EXPECT_EQ(reads[0].errors, std::vector<DWORD>{ERROR_INVALID_DATA}) << "no hardware ids";
    EXPECT_EQ(reads[1].ids, std::string("USB\\ROOT_HUB\0\0", 14));
    EXPECT_EQ(reads[2].errors, (std::vector<DWORD>{ERROR_INSUFFICIENT_BUFFER,
                                                   ERROR_INSUFFICIENT_BUFFER, ERROR_SUCCESS}));
    const std::string& ids = reads[2].ids;
    const std::string plain = "USB\\Vid_7ab0&Pid_0301";
    ASSERT_GT(ids.size(), 2 * plain.size());
    EXPECT_EQ(ids.substr(0, plain.size() + 5), plain + "&Rev_") << "the most specific first";
    EXPECT_EQ(ids.substr(ids.size() - plain.size() - 2), plain + std::string(2, '\0'));

    SP_DEVINFO_DATA wrongSize{};
    wrongSize.cbSize = 5;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &wrongSize));
    EXPECT_EQ(GetLastError(), platform::user::device_errors::invalidUserBuffer);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(MachineWithPlayer, ADriverUpdateBindsTheInfsDriverToThePresentPlayer) {
    EXPECT_EQ(playerInterfaces(), 0) << "no INF, no driver";
    BOOL reboot = TRUE;
    SetLastError(12345);
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\VID_7AB0&PID_0301",
                                                   kDriverInf.c_str(), INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(reboot);
    EXPECT_EQ(playerInterfaces(), 1);
    EXPECT_EQ(setup_test::readFile(root_.path() / "windows" / "inf" / "oem0.inf"),
              setup_test::readFile(kDriverInf))
        << "the update installs the INF";
    EXPECT_TRUE(fs::exists(root_.path() / "windows" / "inf" / "oem0.pnf"));

    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\Vid_7ab0&Pid_0301",
                                                    kDriverInf.c_str(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS) << "not better than the driver it has";
    EXPECT_EQ(playerInterfaces(), 1);
}

struct FailedUpdateCase {
    const char* hardwareId;
    bool infExists;
    DWORD flags;
    DWORD error;
};

class FailedUpdate : public MachineWithPlayer,
                     public testing::WithParamInterface<FailedUpdateCase> {};

TEST_P(FailedUpdate, ChangesNothing) {
    const auto& c = GetParam();
    const fs::path inf = c.infExists ? kDriverInf : root_.path() / "missing.inf";
    EXPECT_FALSE(
        UpdateDriverForPlugAndPlayDevicesA(nullptr, c.hardwareId, inf.c_str(), c.flags, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(playerInterfaces(), 0);
    EXPECT_TRUE(fs::is_empty(root_.path() / "windows" / "inf"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedUpdate,
    testing::Values(
        FailedUpdateCase{"USB\\Vid_1234&Pid_0301", true, INSTALLFLAG_FORCE, ERROR_NO_SUCH_DEVINST},
        FailedUpdateCase{"USB\\Vid_7ab0&Pid_0301", false, INSTALLFLAG_FORCE, ERROR_FILE_NOT_FOUND},
        FailedUpdateCase{"USB\\Vid_7ab0&Pid_0301", true, 0x100, ERROR_INVALID_FLAGS},
        FailedUpdateCase{"USB\\ROOT_HUB", true, INSTALLFLAG_FORCE, ERROR_NO_SUCH_DEVINST}),
    ::tests::namedBy([](const FailedUpdateCase& c) {
        return std::string(c.hardwareId) + (c.infExists ? "" : " without INF") +
               (c.flags == INSTALLFLAG_FORCE ? "" : " unknown flags");
    }));

}  // namespace
