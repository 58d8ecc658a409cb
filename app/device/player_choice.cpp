#include "app/device/player_choice.h"

#include <algorithm>
#include <mutex>

#include "app/device/device_link.h"
#include "platform/user/messages.h"

namespace device {
namespace {

struct Choice {
    std::mutex mutex;
    RealPlayerTest isReal;
    std::string inUse;  // the path discovery settled on last
};

Choice& choice() {
    static Choice instance;
    return instance;
}

RealPlayerTest realPlayerTest() {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    return c.isReal;
}

std::string playerInUse() {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    return c.inUse;
}

// Discovery looks for a player afresh: a real one first.
void forgetPlayerInUse() {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    c.inUse.clear();
}

}  // namespace

void setRealPlayerTest(RealPlayerTest test) {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    c.isReal = std::move(test);
}

std::vector<std::string> discoveryOrder(const std::vector<std::string>& enumerated) {
    // The test may ask the machine, which must not wait for this lock: it runs without it.
    const RealPlayerTest isReal = realPlayerTest();
    const std::string inUse = playerInUse();
    std::vector<std::string> ordered;
    ordered.reserve(enumerated.size());
    if (std::ranges::find(enumerated, inUse) != enumerated.end())
        ordered.push_back(inUse);
    for (const bool real : {true, false})
        for (const auto& path : enumerated)
            if (path != inUse && (isReal && isReal(path)) == real)
                ordered.push_back(path);
    return ordered;
}

void notePlayerInUse(const std::string& path) {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    c.inUse = path;
}

bool followDeviceChange(const TransferContext& context, WPARAM event) {
    if (context.jobRunning != 0 ||
        (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE))
        return false;
    const std::vector<std::string> present = presentInterfacePaths(velloc::interfaceClassGuid);
    const RealPlayerTest isReal = realPlayerTest();
    const std::string inUse = playerInUse();
    const bool inUseIsPresent = std::ranges::find(present, inUse) != present.end();
    if (!inUseIsPresent) {
        // The player in use went away, or none was found before: whatever is left is listed, and
        // the same player plugged in again counts as new.
        forgetPlayerInUse();
        return !present.empty();
    }
    if (event != DBT_DEVICEARRIVAL || !isReal || isReal(inUse) ||
        std::ranges::none_of(present, isReal))
        return false;
    forgetPlayerInUse();
    return true;
}

bool DeviceChangeWatch::pumpMessages(const TransferContext& context) {
    bool listAgain = false;
    MSG message{};
    while (notices_.window() != nullptr &&
           PeekMessageA(&message, notices_.window(), 0, 0, PM_REMOVE))
        if (message.message == WM_DEVICECHANGE && followDeviceChange(context, message.wParam))
            listAgain = true;
    return listAgain;
}

}  // namespace device
