// A format through the driver on a bus of limited speed: it takes as long as moving the whole
// medium over that bus, and its progress packets come while it runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "tests/driver/player_machine_fixture.h"

namespace tavro_test {
namespace {

using Clock = std::chrono::steady_clock;

class FormatProgress : public PlayerMachineTest {};

struct ArrivedPacket {
    std::uint8_t code;
    Clock::duration after;  // since the command
};

// The StatusPackets of a format as the format job reads them, each with when it arrived.
std::vector<ArrivedPacket> formatPackets(HANDLE in, Clock::time_point commanded) {
    std::vector<ArrivedPacket> packets;
    DWORD wanted = 64;
    for (;;) {
        std::uint8_t packet[64] = {};
        DWORD read = 0;
        if (!ReadFile(in, packet, wanted, &read, nullptr) || read == 0)
            return packets;
        packets.push_back({packet[0], Clock::now() - commanded});
        if (packet[0] == 100 || packet[0] == 0xFF)
            return packets;
        wanted = read;
    }
}

TEST_F(FormatProgress, TakesTheMediumsBusTimeAndReportsProgressAsItGoes) {
    // The fixture's flash holds 4 MiB: at 4 MiB/s its format takes a second.
    constexpr std::uint64_t speed = 4u << 20;
    constexpr auto duration = std::chrono::seconds(1);
    setBusSpeed(speed);
    copyToFlash(pattern(700), "OLD.MP3");
    boot();
    OpenHandle in{openDevice(findInterfacePath(), "\\PIPE00")};
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    const auto commanded = Clock::now();
    ASSERT_TRUE(sendCommand(in, flashRequest, 0, CommandIndex::formatMedium));
    const auto packets = formatPackets(in, commanded);
    EXPECT_TRUE(in.close());

    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets.front().code, 0);
    EXPECT_EQ(packets.back().code, 100);
    EXPECT_GE(packets.back().after, duration) << "the format ended before its bus time";
    std::vector<std::uint8_t> codes;
    for (const auto& packet : packets)
        codes.push_back(packet.code);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    // Progress between the first and the last packet arrived while the format ran.
    const auto during = std::count_if(packets.begin(), packets.end(), [&](const auto& packet) {
        return packet.code > 0 && packet.code < 100 && packet.after < duration;
    });
    EXPECT_GE(during, 2);
}

}  // namespace
}  // namespace tavro_test
