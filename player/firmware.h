// The player's firmware: carries out the commands of the PC on the media of a player folder and
// produces the replies for the bulk IN endpoint and takes the data of the bulk OUT endpoint.
// Each command stands alone: a new one drops whatever the last left unfinished. Media are
// opened per command, so every completed command leaves the image files consistent on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "player/faults.h"
#include "player/medium.h"
#include "player/reply_stream.h"

namespace player {

class Firmware {
public:
    explicit Firmware(std::filesystem::path folder);
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // A vendor request; false refuses it (the control transfer stalls). busBytesPerSecond is the
    // speed of the bus model (0: a bus that costs no time).
    bool command(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                 const FaultPlan& faults, std::uint64_t busBytesPerSecond = 0);

    ReplyStream& reply() { return reply_; }

    enum class Accepted { yes, no };
    // One bulk OUT transfer (whole packets of 512 bytes, a shorter one last). No refuses it (the
    // endpoint stalls): no write is waiting for data, or the closing directory sector is not
    // acceptable; the medium is then left as it was.
    Accepted receive(std::span<const std::uint8_t> data);

    // Drops the reply and any unfinished write (a port reset, a removal).
    void abandon();

    std::filesystem::path imagePath(Medium medium) const;

private:
    struct PendingWrite;

    bool statusAndDirectory();
    bool readFile(Medium medium, std::uint16_t fileNumber, const FaultPlan& faults);
    bool startWrite(Medium medium, std::uint16_t sectors);
    bool deleteFile(Medium medium, std::uint16_t fileNumber, const FaultPlan& faults);
    bool formatMedium(Medium medium, const FaultPlan& faults, std::uint64_t busBytesPerSecond);
    // Sends the progress of a format that takes duration from now, then result.
    void sendFormatProgress(std::chrono::nanoseconds duration, std::uint8_t result);
    Accepted receiveSector(std::span<const std::uint8_t> sector);
    bool commitWrite(std::span<const std::uint8_t> directorySector);
    void sendStatusPacket(std::uint8_t code);

    std::filesystem::path folder_;
    ReplyStream reply_;
    std::unique_ptr<PendingWrite> write_;
};

}  // namespace player
