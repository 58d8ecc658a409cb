/*
 * Keeps one process-wide table of device nodes for attached USB devices, loads each service's
 * driver library on first use, and drives nodes through add-device, start, query-remove, remove
 * and surprise-removal requests. Two locks cooperate: the recursive operations lock serialises
 * whole operations and may be re-entered by nested calls, while the plain mutex guards the tables
 * only for short reads and updates, including those made from file open and close paths. A
 * surprise-removed node stays in the table under a new key until its last handle closes; then
 * endFileOnDevice or unplugUsbDevice runs finishRemoval. A driver counts the nodes bound to it and
 * is unloaded when that count falls to zero.
 */
#include "platform/kernel/pnp_manager.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "common/library_folder.h"
#include "platform/kernel/device_registry.h"
#include "platform/kernel/irp_block.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {

// One per service name, owned by the drivers map. object and extension point at each other, and
// name is the buffer behind DriverName, so the struct must stay where it is while the driver is
// loaded.
struct LoadedDriver {
    std::string service;
    void* library = nullptr;
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string name;
    // Nodes bound to this driver; finishRemoval unloads the driver when it drops to zero.
    int devices = 0;
};

// Owned by the nodes map under its name. surpriseRemoved is set at unplug. removed is set once the
// final removal is committed, and from then on findNode treats the name as absent.
struct DeviceNode {
    std::string name;
    std::vector<std::string> hardwareIds;
    std::uint64_t plugOrder = 0;
    DEVICE_OBJECT* physicalDevice = nullptr;
    LoadedDriver* driver = nullptr;
    // Handles counted by beginFileOnDevice and endFileOnDevice, under the mutex.
    int openFiles = 0;
    bool surpriseRemoved = false;
    bool removed = false;
};

struct PnpManager {
    // Serialises Plug and Play operations (as the system's Plug and Play manager does).
    std::recursive_mutex operations;
    std::mutex mutex;  // guards the tables below
    std::map<std::string, std::unique_ptr<DeviceNode>> nodes;
    std::map<std::string, std::unique_ptr<LoadedDriver>> drivers;
    std::map<int, DeviceEventListener> listeners;
    // Listener ids start at 1 and only grow, so an id is never handed out twice.
    int nextListener = 1;
    // Pre-incremented, so the first device plugged in gets plugOrder 1.
    std::uint64_t plugCount = 0;
    ServiceResolver resolver;
    std::filesystem::path driverDirectory;
};

PnpManager& manager() {
    // Function-local static: it is built on first use, and the language makes that first
    // construction thread-safe.
    static PnpManager instance;
    return instance;
}

std::filesystem::path folderOfThisLibrary() {
    // The address of this function locates the shared object that holds this code; that folder is
    // the default driver directory.
    return common::folderOfObjectContaining(reinterpret_cast<const void*>(&folderOfThisLibrary));
}

void notify(DeviceEventKind kind, const std::string& name, const std::vector<GUID>& classes) {
    // Listeners are copied under the mutex and called after it is released, so a listener may call
    // back into the manager without deadlocking on the non-recursive mutex.
    std::vector<DeviceEventListener> listeners;
    {
        auto& m = manager();
        std::lock_guard lock(m.mutex);
        for (const auto& [id, listener] : m.listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener({kind, name, classes});
}

DeviceNode* findNode(const std::string& name) {
    auto& m = manager();
    std::lock_guard lock(m.mutex);
    const auto found = m.nodes.find(name);
    // A node marked removed reads as absent. The returned pointer stays valid only while the node
    // is in the map, which callers keep true by holding the operations lock.
    return found == m.nodes.end() || found->second->removed ? nullptr : found->second.get();
}

// Takes no lock: callers must already hold m.mutex. This is a linear scan, and the first match
// wins.
DeviceNode* nodeOfPhysicalDevice(DEVICE_OBJECT* physicalDevice) {
    auto& m = manager();
    for (const auto& [name, node] : m.nodes)
        if (node->physicalDevice == physicalDevice)
            return node.get();
    return nullptr;
}

// Sends a manager request to the top of the device's stack and waits for it; fill sets up the
// stack location the top driver sees.
template <typename Fill>
NTSTATUS sendAndWait(DEVICE_OBJECT* physicalDevice, Fill fill) {
    // Sent to the top of the stack so every attached driver sees the request before the bus device
    // does.
    DEVICE_OBJECT* top = IoGetAttachedDevice(physicalDevice);
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    IRP* irp = buildManagerRequest(top, &event, &ioStatus);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    fill(*IoGetNextIrpStackLocation(irp));
    return callAndWait(top, irp, &event, &ioStatus);
}

NTSTATUS sendPnp(DEVICE_OBJECT* physicalDevice, UCHAR minorFunction,
                 DEVICE_CAPABILITIES* capabilities = nullptr) {
    return sendAndWait(physicalDevice, [&](IO_STACK_LOCATION& next) {
        next.MajorFunction = IRP_MJ_PNP;
        next.MinorFunction = minorFunction;
        // Written for every minor function; for requests other than a capabilities query it is
        // left null.
        next.Parameters.DeviceCapabilities.Capabilities = capabilities;
    });
}

// Cached by service name, so a second device with the same service reuses the loaded driver. The
// maps are touched without the mutex, which is safe here only because callers hold the operations
// lock. For example, service "usbx" loads directory/libusbx.so.
LoadedDriver* loadDriver(const std::string& service) {
    auto& m = manager();
    if (auto found = m.drivers.find(service); found != m.drivers.end())
        return found->second.get();
    const auto directory = m.driverDirectory.empty() ? folderOfThisLibrary() : m.driverDirectory;
    const auto path = directory / ("lib" + service + ".so");
    // RTLD_NOW resolves every symbol now, so a missing import fails here rather than in the middle
    // of a request. RTLD_LOCAL keeps each driver's DriverEntry out of the global namespace, so
    // several drivers can coexist.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(library, "DriverEntry"));
    if (entry == nullptr) {
        dlclose(library);
        return nullptr;
    }
    auto driver = std::make_unique<LoadedDriver>();
    driver->service = service;
    driver->library = library;
    // Each byte becomes one UTF-16 unit, so the conversion is only correct for ASCII service
    // names.
    driver->name = u"\\Driver\\" + std::u16string(service.begin(), service.end());
    driver->object.DriverExtension = &driver->extension;
    driver->extension.DriverObject = &driver->object;
    // Lengths are in bytes and count no terminator: the 11-character name \Driver\abc gives 22.
    driver->object.DriverName = {static_cast<USHORT>(driver->name.size() * 2),
                                 static_cast<USHORT>(driver->name.size() * 2), driver->name.data()};
    registerDriverImage(&driver->object, reinterpret_cast<const void*>(entry));
    std::u16string registry = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" +
                              std::u16string(service.begin(), service.end());
    // registry is destroyed when loadDriver returns, so DriverEntry must copy whatever it keeps
    // from this path.
    UNICODE_STRING registryPath{static_cast<USHORT>(registry.size() * 2),
                                static_cast<USHORT>(registry.size() * 2), registry.data()};
    // A failed DriverEntry must leave nothing allocated. The driver is checked, unregistered and
    // closed, and never enters the map.
    if (!NT_SUCCESS(entry(&driver->object, &registryPath))) {
        checkDriverReleasedEverything(&driver->object, "after a failed DriverEntry");
        unregisterDriverImage(&driver->object);
        dlclose(library);
        return nullptr;
    }
    // The raw pointer is taken before the unique_ptr moves into the map.
    auto* loaded = driver.get();
    m.drivers[service] = std::move(driver);
    return loaded;
}

void unloadDriver(LoadedDriver* driver) {
    // DriverUnload runs while the library is still mapped. dlclose comes after it, and erase comes
    // last because it destroys the LoadedDriver; driver dangles afterwards.
    if (driver->object.DriverUnload != nullptr)
        driver->object.DriverUnload(&driver->object);
    checkDriverReleasedEverything(&driver->object, "at unload");
    unregisterDriverImage(&driver->object);
    dlclose(driver->library);
    manager().drivers.erase(driver->service);
}

// The last step of every removal: the remove request, the bus device, and the driver once it
// has no device left.
void finishRemoval(DeviceNode* node) {
    auto& m = manager();
    if (node->driver != nullptr) {
        // The status of the remove request is ignored; removal always goes ahead.
        const RemovalScope removal(node->physicalDevice);
        sendPnp(node->physicalDevice, IRP_MN_REMOVE_DEVICE);
        if (node->physicalDevice->AttachedDevice != nullptr)
            reportViolation("the driver left its device attached after IRP_MN_REMOVE_DEVICE");
        // The leak check runs before the unload, and the unload check repeats it after
        // DriverUnload has run.
        if (--node->driver->devices == 0) {
            checkDriverReleasedEverything(&node->driver->object, "at removal");
            unloadDriver(node->driver);
        }
    }
    // Runs for driverless nodes too. After the erase below, node is freed.
    deleteUsbPhysicalDevice(node->physicalDevice);
    std::lock_guard lock(m.mutex);
    // Erased by the node's current name, which for a surprise-removed node is its renamed key.
    m.nodes.erase(node->name);
}

// The service the resolver names for the node's hardware ids, the most specific first.
std::optional<std::string> resolveService(const DeviceNode& node) {
    const auto& resolver = manager().resolver;
    if (!resolver)
        return std::nullopt;
    // Ids are tried in stored order, and the first one the resolver answers decides the service.
    for (const auto& id : node.hardwareIds)
        if (auto service = resolver(id))
            return service;
    return std::nullopt;
}

// Loads the service's driver for a node without one, adds the device and starts it. A driver
// that does not load leaves the node without a driver (STATUS_SUCCESS, as for a device no INF
// lists).
NTSTATUS startWithDriver(DeviceNode& node, const std::string& service) {
    LoadedDriver* driver = loadDriver(service);
    // A library that fails to load, or has no AddDevice, leaves the node driverless. A loaded
    // driver without AddDevice stays in the drivers map.
    if (driver == nullptr || driver->extension.AddDevice == nullptr)
        return STATUS_SUCCESS;
    NTSTATUS status = driver->extension.AddDevice(&driver->object, node.physicalDevice);
    if (!NT_SUCCESS(status)) {
        // A failed AddDevice unloads the driver only if no other node uses it.
        if (driver->devices == 0)
            unloadDriver(driver);
        return status;
    }
    // The node is bound before the start request, so a failed start still leaves the driver bound.
    // Arrival is also announced after a failed start, and the start's status is returned.
    node.driver = driver;
    ++driver->devices;
    status = sendPnp(node.physicalDevice, IRP_MN_START_DEVICE);
    notify(DeviceEventKind::arrival, node.name, interfaceClassesOf(node.physicalDevice));
    return status;
}

}  // namespace

int addDeviceEventListener(DeviceEventListener listener) {
    auto& m = manager();
    std::lock_guard lock(m.mutex);
    // Each listener is stored under the id it is given, and that id is returned to the caller.
    m.listeners[m.nextListener] = std::move(listener);
    return m.nextListener++;
}

void setServiceResolver(ServiceResolver resolver) {
    auto& m = manager();
    // Taking the operations lock means the resolver is never swapped in the middle of a plug or
    // bind.
    std::lock_guard lock(m.operations);
    m.resolver = std::move(resolver);
}

void setDriverDirectory(std::filesystem::path directory) {
    auto& m = manager();
    std::lock_guard lock(m.operations);
    m.driverDirectory = std::move(directory);
}

NTSTATUS plugInUsbDevice(const std::string& name, std::shared_ptr<usb::UsbDevice> device,
                         const UsbPortPowerCapabilities& capabilities) {
    auto& m = manager();
    std::lock_guard operation(m.operations);
    // A live name is refused. A surprise-removed node has already been renamed, so its old name
    // may be plugged in again.
    if (findNode(name) != nullptr)
        return STATUS_INVALID_PARAMETER;
    UsbPhysicalDevice physical{};
    NTSTATUS status = createUsbPhysicalDevice(std::move(device), name, capabilities, &physical);
    if (!NT_SUCCESS(status))
        return status;
    auto node = std::make_unique<DeviceNode>();
    node->name = name;
    node->hardwareIds = physical.hardwareIds;
    node->physicalDevice = physical.device;
    DeviceNode* added = node.get();
    {
        std::lock_guard lock(m.mutex);
        // plugOrder is assigned under the mutex, because presentDevices reads it under the same
        // mutex.
        node->plugOrder = ++m.plugCount;
        m.nodes[name] = std::move(node);
    }
    const auto service = resolveService(*added);
    // With no resolver or no matching id the device stays driverless, and the call returns
    // STATUS_SUCCESS.
    return service ? startWithDriver(*added, *service) : STATUS_SUCCESS;
}

std::vector<PresentDevice> presentDevices() {
    auto& m = manager();
    std::lock_guard operation(m.operations);
    std::vector<std::pair<std::uint64_t, PresentDevice>> ordered;
    {
        std::lock_guard lock(m.mutex);
        for (const auto& [name, node] : m.nodes) {
            // Nodes being removed are hidden. The map is ordered by name, so the sort below
            // restores plug order: plugging b then a lists b first.
            if (node->removed || node->surpriseRemoved)
                continue;
            PresentDevice device{name, node->hardwareIds, std::nullopt};
            if (node->driver != nullptr)
                device.service = node->driver->service;
            ordered.emplace_back(node->plugOrder, std::move(device));
        }
    }
    // Sorts by projecting each pair onto its plug counter.
    std::ranges::sort(ordered, {}, &std::pair<std::uint64_t, PresentDevice>::first);
    std::vector<PresentDevice> devices;
    for (auto& [order, device] : ordered)
        devices.push_back(std::move(device));
    return devices;
}

NTSTATUS bindDriver(const std::string& name, const std::string& service) {
    std::lock_guard operation(manager().operations);
    DeviceNode* node = findNode(name);
    if (node == nullptr || node->surpriseRemoved)
        return STATUS_NO_SUCH_DEVICE;
    // A node that is already bound is never rebound.
    if (node->driver != nullptr)
        return node->driver->service == service ? STATUS_SUCCESS : STATUS_DEVICE_BUSY;
    return startWithDriver(*node, service);
}

void bindDriverlessDevices() {
    std::lock_guard operation(manager().operations);
    // presentDevices re-enters the recursive operations lock. Each name is looked up again, and a
    // node that has gained a driver is skipped. Bind statuses are ignored.
    for (const auto& device : presentDevices()) {
        DeviceNode* node = findNode(device.name);
        if (node == nullptr || node->driver != nullptr)
            continue;
        if (const auto service = resolveService(*node))
            startWithDriver(*node, *service);
    }
}

void unplugUsbDevice(const std::string& name) {
    auto& m = manager();
    std::lock_guard operation(m.operations);
    DeviceNode* node = findNode(name);
    if (node == nullptr || node->surpriseRemoved)
        return;
    // Set first, so beginFileOnDevice refuses new handles from here on. The surprise-removal
    // request goes only to a stack that has a driver.
    node->surpriseRemoved = true;
    unplugUsbPhysicalDevice(node->physicalDevice);
    if (node->driver != nullptr)
        sendPnp(node->physicalDevice, IRP_MN_SURPRISE_REMOVAL);
    retireDeviceInterfaces(node->physicalDevice);
    // Interface classes are read after retireDeviceInterfaces, while the physical device still
    // exists.
    notify(DeviceEventKind::removeComplete, name, interfaceClassesOf(node->physicalDevice));
    bool idle = false;
    {
        std::lock_guard lock(m.mutex);
        // The last handle may have closed since the surprise removal, and its close then
        // finishes the removal itself.
        idle = node->openFiles == 0 && !node->removed;
        // If handles are still open, removed stays false, and endFileOnDevice finishes the removal
        // when openFiles reaches 0. Exactly one of the two paths sees the idle state and sets
        // removed.
        node->removed = node->removed || idle;
        // A device plugged in again under the same name gets a node of its own while this one
        // waits for its handles to close.
        static int removedNodes = 0;
        // extract and insert change the key without reallocating the node, so node stays valid. A
        // process-wide counter makes each new key unique.
        auto entry = m.nodes.extract(name);
        node->name = name + "\removed-" + std::to_string(++removedNodes);
        entry.key() = node->name;
        m.nodes.insert(std::move(entry));
    }
    // finishRemoval runs outside the mutex, because it sends requests and takes the mutex itself.
    if (idle)
        finishRemoval(node);
}

NTSTATUS removeUsbDevice(const std::string& name) {
    auto& m = manager();
    std::lock_guard operation(m.operations);
    DeviceNode* node = findNode(name);
    if (node == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    if (node->surpriseRemoved)
        return STATUS_DELETE_PENDING;
    {
        // An open handle vetoes an orderly removal, as on Windows.
        std::lock_guard lock(m.mutex);
        if (node->openFiles > 0)
            return STATUS_ACCESS_DENIED;
    }
    if (node->driver != nullptr) {
        // On a veto the stack receives a cancel, and the driver's status is returned with the node
        // untouched.
        const NTSTATUS status = sendPnp(node->physicalDevice, IRP_MN_QUERY_REMOVE_DEVICE);
        if (!NT_SUCCESS(status)) {
            sendPnp(node->physicalDevice, IRP_MN_CANCEL_REMOVE_DEVICE);
            return status;
        }
    }
    // The classes are captured before finishRemoval deletes the physical device, because the
    // completion event still needs them.
    const auto classes = interfaceClassesOf(node->physicalDevice);
    notify(DeviceEventKind::removePending, name, classes);
    {
        std::lock_guard lock(m.mutex);
        node->removed = true;
    }
    finishRemoval(node);
    notify(DeviceEventKind::removeComplete, name, classes);
    return STATUS_SUCCESS;
}

void removeAllUsbDevices() {
    // Works from a snapshot of names. If an orderly removal fails (an open handle or a veto), the
    // device is unplugged instead, so its removal completes when the last handle closes.
    for (const auto& name : attachedDeviceNames())
        if (!NT_SUCCESS(removeUsbDevice(name)))
            unplugUsbDevice(name);
}

std::vector<std::string> attachedDeviceNames() {
    auto& m = manager();
    std::lock_guard lock(m.mutex);
    std::vector<std::string> names;
    // Devices mid-removal are excluded; the result is in name order.
    for (const auto& [name, node] : m.nodes)
        if (!node->removed && !node->surpriseRemoved)
            names.push_back(name);
    return names;
}

bool isAttached(const std::string& name) {
    const auto names = attachedDeviceNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

DEVICE_OBJECT* physicalDeviceOf(const std::string& name) {
    DeviceNode* node = findNode(name);
    // Takes only the mutex, inside findNode, not the operations lock.
    return node != nullptr ? node->physicalDevice : nullptr;
}

DEVICE_OBJECT* topDeviceOf(const std::string& name) {
    DEVICE_OBJECT* physical = physicalDeviceOf(name);
    return physical != nullptr ? IoGetAttachedDevice(physical) : nullptr;
}

NTSTATUS sendPnpRequest(const std::string& name, UCHAR minorFunction) {
    std::lock_guard operation(manager().operations);
    DeviceNode* node = findNode(name);
    if (node == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    // Removal goes through removeUsbDevice and unplugUsbDevice, which keep the node's books.
    if (minorFunction == IRP_MN_REMOVE_DEVICE || minorFunction == IRP_MN_SURPRISE_REMOVAL)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Routed through queryDeviceCapabilities so that drivers receive an initialised buffer instead
    // of null. The buffer's contents are then discarded.
    if (minorFunction == IRP_MN_QUERY_CAPABILITIES) {
        DEVICE_CAPABILITIES capabilities{};
        return queryDeviceCapabilities(name, &capabilities);
    }
    return sendPnp(node->physicalDevice, minorFunction);
}

NTSTATUS queryDeviceCapabilities(const std::string& name, DEVICE_CAPABILITIES* capabilities) {
    std::lock_guard operation(manager().operations);
    DeviceNode* node = findNode(name);
    if (node == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    *capabilities = DEVICE_CAPABILITIES{};
    capabilities->Size = sizeof(DEVICE_CAPABILITIES);
    capabilities->Version = 1;
    capabilities->Address = 0xFFFFFFFF;
    capabilities->UINumber = 0xFFFFFFFF;
    return sendPnp(node->physicalDevice, IRP_MN_QUERY_CAPABILITIES, capabilities);
}

NTSTATUS sendSystemPowerRequest(const std::string& name, SYSTEM_POWER_STATE state) {
    std::lock_guard operation(manager().operations);
    DeviceNode* node = findNode(name);
    if (node == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    return sendAndWait(node->physicalDevice, [&](IO_STACK_LOCATION& next) {
        next.MajorFunction = IRP_MJ_POWER;
        next.MinorFunction = IRP_MN_SET_POWER;
        next.Parameters.Power.Type = SystemPowerState;
        next.Parameters.Power.State.SystemState = state;
        // Every state except PowerSystemWorking is sent as a sleep: PowerSystemSleeping3 gives
        // PowerActionSleep.
        next.Parameters.Power.ShutdownType =
            state == PowerSystemWorking ? PowerActionNone : PowerActionSleep;
    });
}

NTSTATUS sendWaitWakeRequest(const std::string& name) {
    std::lock_guard operation(manager().operations);
    DeviceNode* node = findNode(name);
    if (node == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    // The call blocks until the stack completes the wait-wake request, and it holds the operations
    // lock for that whole time.
    return sendAndWait(node->physicalDevice, [](IO_STACK_LOCATION& next) {
        next.MajorFunction = IRP_MJ_POWER;
        next.MinorFunction = IRP_MN_WAIT_WAKE;
        next.Parameters.WaitWake.PowerState = PowerSystemSleeping1;
    });
}

bool beginFileOnDevice(DEVICE_OBJECT* physicalDevice) {
    auto& m = manager();
    std::lock_guard lock(m.mutex);
    DeviceNode* node = nodeOfPhysicalDevice(physicalDevice);
    // Refused once any removal has begun, so no new handle can delay a teardown that is already
    // running.
    if (node == nullptr || node->removed || node->surpriseRemoved)
        return false;
    ++node->openFiles;
    return true;
}

void endFileOnDevice(DEVICE_OBJECT* physicalDevice) {
    auto& m = manager();
    DeviceNode* finished = nullptr;
    {
        std::lock_guard lock(m.mutex);
        DeviceNode* node = nodeOfPhysicalDevice(physicalDevice);
        if (node == nullptr)
            return;
        --node->openFiles;
        // Mirrors the idle check in unplugUsbDevice: the last close on a surprise-removed node
        // marks it and finishes it.
        if (node->openFiles == 0 && node->surpriseRemoved && !node->removed) {
            node->removed = true;
            finished = node;
        }
    }
    if (finished != nullptr) {
        // The operations lock is taken only after the mutex is released, so the mutex is never
        // held while waiting on the outer lock.
        std::lock_guard operation(m.operations);
        finishRemoval(finished);
    }
}

}  // namespace platform::kernel
