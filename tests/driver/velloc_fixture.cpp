#include "tests/driver/velloc_fixture.h"

#include <unistd.h>

#include "platform/kernel/verifier.h"
#include "platform/setup/inf_file.h"

namespace tests {

KernelHandle& KernelHandle::operator=(KernelHandle&& other) noexcept {
    if (this != &other) {
        close();
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

KernelHandle::~KernelHandle() {
    close();
}

void KernelHandle::close() {
    if (file_ != nullptr)
        platform::kernel::io::close(file_);
    file_ = nullptr;
}

void VellocTest::SetUp() {
    platform::kernel::clearVerifierViolations();
    infDirectory_ = std::filesystem::temp_directory_path() /
                    ("velloc-test-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(infDirectory_);
    std::filesystem::create_directories(infDirectory_);
    std::filesystem::copy_file(std::filesystem::path(TAVRO_SOURCE_DIR) / "driver" / "Velloc.inf",
                               infDirectory_ / "Velloc.inf");
    platform::kernel::setServiceResolver([directory = infDirectory_](const std::string& id) {
        return platform::setup::serviceForHardwareId(directory, id);
    });
    platform::kernel::setDriverDirectory(std::filesystem::path(TAVRO_BINARY_DIR) / "lib");
}

void VellocTest::TearDown() {
    platform::kernel::removeAllUsbDevices();
    EXPECT_TRUE(platform::kernel::attachedDeviceNames().empty());
    const auto violations = platform::kernel::verifierViolations();
    for (const auto& violation : violations)
        ADD_FAILURE() << "verifier: " << violation;
    platform::kernel::clearVerifierViolations();
    std::filesystem::remove_all(infDirectory_);
}

NTSTATUS VellocTest::plugIn(std::shared_ptr<FakeUsbDevice> device,
                            const platform::kernel::UsbPortPowerCapabilities& capabilities) {
    device_ = device;
    return platform::kernel::plugInUsbDevice(deviceName, std::move(device), capabilities);
}

std::shared_ptr<FakeUsbDevice> VellocTest::makeDevice(std::vector<std::uint8_t> configuration) {
    return std::make_shared<FakeUsbDevice>(playerVid, playerPid, std::move(configuration));
}

std::shared_ptr<FakeUsbDevice> VellocTest::makeDevice() {
    return makeDevice(makeConfiguration(true, {0x81, 0x02, 0x83}));
}

velloc::DeviceExtension* VellocTest::extension() const {
    DEVICE_OBJECT* top = platform::kernel::topDeviceOf(deviceName);
    if (top == nullptr || top == platform::kernel::physicalDeviceOf(deviceName))
        return nullptr;
    return velloc::extensionOf(top);
}

std::string VellocTest::interfacePath() const {
    const auto paths = platform::kernel::io::interfacePaths(velloc::interfaceClassGuid);
    return paths.empty() ? std::string() : paths.front();
}

KernelHandle VellocTest::open(const std::string& suffix, NTSTATUS* status) const {
    platform::kernel::io::OpenFile* file = nullptr;
    const NTSTATUS result = platform::kernel::io::create(interfacePath() + suffix, &file);
    if (status != nullptr)
        *status = result;
    return KernelHandle(file);
}

NTSTATUS VellocTest::sendCommandBlock(platform::kernel::io::OpenFile* file, std::uint8_t request,
                                      std::uint16_t value, std::uint16_t index,
                                      std::uint32_t dataAddress, std::uint32_t lengthAddress,
                                      std::uint8_t direction) const {
    std::uint8_t block[20]{};
    block[0] = request;
    block[2] = static_cast<std::uint8_t>(value);
    block[3] = static_cast<std::uint8_t>(value >> 8);
    block[4] = static_cast<std::uint8_t>(index);
    block[5] = static_cast<std::uint8_t>(index >> 8);
    for (int i = 0; i < 4; ++i) {
        block[8 + i] = static_cast<std::uint8_t>(dataAddress >> (8 * i));
        block[12 + i] = static_cast<std::uint8_t>(lengthAddress >> (8 * i));
    }
    block[16] = direction;
    std::uint32_t returned = 0;
    return platform::kernel::io::control(file, velloc::ioctlVendorRequest, block, sizeof block,
                                         block, sizeof block, &returned);
}

std::vector<std::uint8_t> patternBytes(std::size_t count, unsigned seed) {
    std::vector<std::uint8_t> bytes(count);
    unsigned state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

}  // namespace tests
