// Faults a player can be told to show, for tests of the PC side: set through the API of the
// emulated player or, for tests in another process, in the player folder's "faults.ini".
// Every fault holds until it is cleared.
#pragma once

#include <cstdint>
#include <optional>

#include "player/medium.h"

namespace player {

enum class RemovalTarget { player, smc, mmc };

struct FaultPlan {
    // Commands refused with a stall: every one, or those of one wIndex (a command index).
    bool failAllCommands = false;
    std::optional<std::uint16_t> failCommandIndex{};
    // The bulk IN data of a read-file command stalls once this many bytes have been sent.
    std::optional<std::uint32_t> readFailAt{};
    // The bulk IN data of a read-file command ends with a short packet at this byte.
    std::optional<std::uint32_t> readShortAt{};
    // The player (or a card) is removed once this many bytes of a command's bulk data moved.
    std::optional<std::uint32_t> removeAt{};
    RemovalTarget removalTarget = RemovalTarget::player;
    // The one StatusPacket of a delete carries this instead of 100, and nothing is deleted.
    std::optional<std::uint8_t> deleteStatus{};
    // A format sends some progress, then a last StatusPacket with this code instead of 100, and
    // leaves the medium as it was.
    std::optional<std::uint8_t> formatEnd{};

    friend bool operator==(const FaultPlan&, const FaultPlan&) = default;
};

inline constexpr const char* kFaultFileName = "faults.ini";

}  // namespace player
