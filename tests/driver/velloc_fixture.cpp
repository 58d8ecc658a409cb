#include "tests/driver/velloc_fixture.h"

#include <span>

#include "common/byte_order.h"
#include "platform/kernel/verifier.h"
#include "platform/setup/inf_file.h"
#include "tests/support/driver_machine.h"
#include "tests/support/source_tree.h"

namespace tests {

KernelHandle& KernelHandle::operator=(KernelHandle&& other) noexcept {
    // Without this check, self-assignment would close the file and then copy back a null pointer,
    // losing the handle.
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
    // Clearing the pointer makes a second close, or the destructor after close, do nothing.
    file_ = nullptr;
}

void VellocTest::SetUp() {
    platform::kernel::clearVerifierViolations();
    std::filesystem::copy_file(tests::sourceDir() / "driver" / "Velloc.inf",
                               infFolder_.path() / "Velloc.inf");
    platform::kernel::setServiceResolver([directory = infFolder_.path()](const std::string& id) {
        return platform::setup::serviceForHardwareId(directory, id);
    });
    platform::kernel::setDriverDirectory(tests::binaryDir() / "lib");
}

void VellocTest::TearDown() {
    platform::kernel::removeAllUsbDevices();
    EXPECT_TRUE(platform::kernel::attachedDeviceNames().empty());
    for (const auto& violation : tests::takeVerifierViolations())
        ADD_FAILURE() << "verifier: " << violation;
}

NTSTATUS VellocTest::plugIn(std::shared_ptr<FakeUsbDevice> device,
                            const platform::kernel::UsbPortPowerCapabilities& capabilities) {
    // The fixture's copy is taken before the move, since a moved-from shared_ptr is null.
    device_ = device;
    return platform::kernel::plugInUsbDevice(deviceName, std::move(device), capabilities);
}

std::shared_ptr<FakeUsbDevice> VellocTest::makeDevice(std::vector<std::uint8_t> configuration) {
    return std::make_shared<FakeUsbDevice>(playerVid, playerPid, std::move(configuration));
}

std::shared_ptr<FakeUsbDevice> VellocTest::makeDevice() {
    return makeDevice(makeConfiguration(true, {kEndpointIn, kEndpointOut, kEndpointSpare}));
}

velloc::DeviceExtension* VellocTest::extension() const {
    DEVICE_OBJECT* top = platform::kernel::topDeviceOf(deviceName);
    // Null when the name is unknown or when nothing sits above the physical device, meaning the
    // driver never attached.
    if (top == nullptr || top == platform::kernel::physicalDeviceOf(deviceName))
        return nullptr;
    return velloc::extensionOf(top);
}

std::string VellocTest::interfacePath() const {
    const auto paths = platform::kernel::io::interfacePaths(velloc::interfaceClassGuid);
    // Takes only the first registered interface; with none, the result is empty and open tries the
    // bare suffix.
    return paths.empty() ? std::string() : paths.front();
}

KernelHandle VellocTest::open(const std::string& suffix, NTSTATUS* status) const {
    platform::kernel::io::OpenFile* file = nullptr;
    const NTSTATUS result = platform::kernel::io::create(interfacePath() + suffix, &file);
    if (status != nullptr)
        *status = result;
    // The handle is returned even when create fails; it then holds whatever create left in file,
    // null if create left it unset.
    return KernelHandle(file);
}

NTSTATUS VellocTest::sendCommandBlock(platform::kernel::io::OpenFile* file, std::uint8_t request,
                                      std::uint16_t value, std::uint16_t index,
                                      std::uint32_t dataAddress, std::uint32_t lengthAddress,
                                      std::uint8_t direction) const {
    namespace cb = velloc::command_block;
    std::array<std::uint8_t, cb::size> block{};
    block[cb::request] = request;
    common::storeLe16(std::span(block).subspan(cb::value), value);
    common::storeLe16(std::span(block).subspan(cb::index), index);
    common::storeLe32(std::span(block).subspan(cb::dataAddress), dataAddress);
    common::storeLe32(std::span(block).subspan(cb::lengthAddress), lengthAddress);
    block[cb::direction] = direction;
    std::uint32_t returned = 0;
    // The block is both input and output buffer, so the driver can write fields back into it;
    // callers get only the status.
    return platform::kernel::io::control(file, velloc::ioctlVendorRequest, block.data(),
                                         block.size(), block.data(), block.size(), &returned);
}

std::vector<std::uint8_t> patternBytes(std::size_t count, unsigned seed) {
    std::vector<std::uint8_t> bytes(count);
    // Each seed gives its own starting state; seed 0 starts at 1.
    unsigned state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of this generator repeat after few steps.
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

}  // namespace tests
