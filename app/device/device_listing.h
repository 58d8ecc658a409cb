// The status and directory listing of the player's media: the rows of the device list, its
// colour and status text (through a view that the window or tavroctl implements) and what the
// listing learned, in the TransferContext.
#pragma once

#include <cstdint>
#include <string>

#include "app/device/outcome.h"
#include "app/device/records.h"
#include "app/device/transfer_context.h"

namespace device {

struct DeviceRow {
    std::string name;        // the display name, the row's label
    std::string listedName;  // the name the file is known by (listedNameOf), without padding
    std::string type;        // the three extension bytes as stored
    std::string sizeText;    // "%.2fKB"
    std::uint32_t size = 0;
};

// The list text colours (COLORREF, 0x00BBGGRR) by medium.
inline constexpr std::uint32_t kFlashListColour = 0x0000FF;
inline constexpr std::uint32_t kSmcListColour = 0xC80000;
inline constexpr std::uint32_t kMmcListColour = 0x00C800;

class DeviceListView {
public:
    virtual ~DeviceListView() = default;
    virtual void removeAllRows() = 0;
    virtual void insertRow(int position, const DeviceRow& row) = 0;
    virtual void setListColour(std::uint32_t colour) = 0;
    virtual void setStatusText(const std::string& text) = 0;
};

// The row that an entry shows as.
DeviceRow formatDeviceRow(const DirectoryEntry& entry);

// Lists the current medium: sends the status command and reads every status block and
// directory sector; shows its own failure messages. Done when the current medium reported a
// usable file system; its listing's rows are in the view all the same.
Outcome refreshDeviceList(TransferContext& context, DeviceListView& view);

}  // namespace device
