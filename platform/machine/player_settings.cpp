/*
 * Reads and writes a player folder's two INI files and serves them to the emulated player through
 * IniFolderSettings. Each of its WatchedFile members keeps the last parsed value and parses again
 * only when the file's stamp changes or the last read was not settled. Fault numbers are read as
 * decimal or "0x" hexadecimal; saving writes decimal and removes the fault file for an empty plan.
 */
#include "platform/machine/player_settings.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/machine/file_stamp.h"
#include "platform/setup/ini_file.h"

namespace fs = std::filesystem;

namespace platform::machine {
namespace {

using setup::IniFile;

constexpr const char* kPlayerSection = "Player";
constexpr const char* kFaultSection = "Faults";

template <typename Number>
std::optional<Number> parseNumber(std::string_view digits, int base = 10) {
    Number value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// A fault number, decimal or "0x" hexadecimal.
template <typename Number>
std::optional<Number> faultNumber(const IniFile& ini, const char* key) {
    auto text = ini.value(kFaultSection, key);
    if (!text || text->empty())
        return std::nullopt;
    std::string_view digits = *text;
    // "0x1F" gives 31; a bare "0x" leaves no digits and gives nothing.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        return parseNumber<Number>(digits, 16);
    }
    return parseNumber<Number>(digits);
}

// One settings file of a folder, parsed again only when its stamp changed or was not settled when
// the file was last read.
template <typename Value>
class WatchedFile {
public:
    using Load = Value (*)(const fs::path& folder);

    WatchedFile(fs::path folder, const char* name, Load load)
        : folder_(std::move(folder)), path_(folder_ / name), load_(load) {}

    const Value& current() {
        // The clock is read before the stamp and the load; isSettled gets the stamp and that time,
        // and an unsettled read is parsed again on the next call even when the stamp is unchanged.
        const auto readAt = stampClockNow();
        const auto stamp = stampOf(path_);
        if (!value_ || !settled_ || stamp != stamp_) {
            value_ = load_(folder_);
            stamp_ = stamp;
            settled_ = isSettled(stamp, readAt);
        }
        return *value_;
    }

private:
    fs::path folder_;
    fs::path path_;
    Load load_;
    std::optional<Value> value_;
    std::optional<FileStamp> stamp_;
    bool settled_ = false;
};

class IniFolderSettings final : public player::FolderSettings {
public:
    explicit IniFolderSettings(const fs::path& folder)
        : player_(folder, player::kIdentityFileName, &loadPlayerSettings),
          faults_(folder, player::kFaultFileName, &loadFaultPlan) {}

    // Each call returns a copy of the cached value.
    std::optional<player::PlayerSettings> playerSettings() override { return player_.current(); }
    player::FaultPlan faultPlan() override { return faults_.current(); }

private:
    WatchedFile<std::optional<player::PlayerSettings>> player_;
    WatchedFile<player::FaultPlan> faults_;
};

}  // namespace

std::optional<player::PlayerSettings> loadPlayerSettings(const fs::path& folder) {
    const auto ini = IniFile::load(folder / player::kIdentityFileName);
    if (!ini)
        return std::nullopt;
    auto vidPid = ini->value(kPlayerSection, "VidPid");
    if (!vidPid)
        return std::nullopt;
    auto identity = player::parseVidPid(*vidPid);
    if (!identity)
        return std::nullopt;
    player::PlayerSettings settings;
    settings.identity = *identity;
    // A missing speed keeps the PlayerSettings default; one that does not parse becomes 0.
    if (auto speed = ini->value(kPlayerSection, "BusBytesPerSecond"))
        settings.busBytesPerSecond = parseNumber<std::uint64_t>(*speed).value_or(0);
    return settings;
}

void savePlayerSettings(const fs::path& folder, const player::PlayerSettings& settings) {
    IniFile ini;
    ini.set(kPlayerSection, "VidPid", player::formatVidPid(settings.identity));
    ini.set(kPlayerSection, "BusBytesPerSecond", std::to_string(settings.busBytesPerSecond));
    ini.save(folder / player::kIdentityFileName);
}

bool isPluggedIn(const fs::path& folder) {
    return loadPlayerSettings(folder).has_value() && !player::isMarkedUnplugged(folder);
}

player::FaultPlan loadFaultPlan(const fs::path& playerFolder) {
    const IniFile ini = IniFile::load(playerFolder / player::kFaultFileName).value_or(IniFile{});
    player::FaultPlan plan;
    // A FailCommand that is neither "all" nor a readable number sets neither field.
    if (auto failing = ini.value(kFaultSection, "FailCommand")) {
        if (*failing == "all")
            plan.failAllCommands = true;
        else
            plan.failCommandIndex = faultNumber<std::uint16_t>(ini, "FailCommand");
    }
    plan.readFailAt = faultNumber<std::uint32_t>(ini, "ReadFailAt");
    plan.readShortAt = faultNumber<std::uint32_t>(ini, "ReadShortAt");
    plan.removeAt = faultNumber<std::uint32_t>(ini, "RemoveAt");
    // Any RemoveTarget other than "smc" or "mmc" leaves removalTarget as the plan's default.
    if (auto target = ini.value(kFaultSection, "RemoveTarget")) {
        if (*target == "smc")
            plan.removalTarget = player::RemovalTarget::smc;
        if (*target == "mmc")
            plan.removalTarget = player::RemovalTarget::mmc;
    }
    plan.deleteStatus = faultNumber<std::uint8_t>(ini, "DeleteStatus");
    plan.formatEnd = faultNumber<std::uint8_t>(ini, "FormatEnd");
    return plan;
}

void saveFaultPlan(const fs::path& playerFolder, const player::FaultPlan& plan) {
    const auto path = playerFolder / player::kFaultFileName;
    // An empty plan leaves no file, so loading it again gives an equal empty plan; a missing file
    // is not treated as an error.
    if (plan == player::FaultPlan{}) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return;
    }
    IniFile ini;
    // Writes a key only when its optional holds a value, and writes it in decimal, so a value read
    // from "0x10" is saved as "16".
    auto put = [&](const char* key, const auto& value) {
        if (value)
            ini.set(kFaultSection, key, std::to_string(*value));
    };
    if (plan.failAllCommands)
        ini.set(kFaultSection, "FailCommand", "all");
    put("FailCommand", plan.failCommandIndex);
    put("ReadFailAt", plan.readFailAt);
    put("ReadShortAt", plan.readShortAt);
    put("RemoveAt", plan.removeAt);
    if (plan.removeAt) {
        // The array is indexed by the enum's integer value, so its order must follow
        // RemovalTarget's; the target is written only alongside RemoveAt.
        constexpr const char* kTargets[] = {"player", "smc", "mmc"};
        ini.set(kFaultSection, "RemoveTarget", kTargets[static_cast<int>(plan.removalTarget)]);
    }
    put("DeleteStatus", plan.deleteStatus);
    put("FormatEnd", plan.formatEnd);
    ini.save(path);
}

std::unique_ptr<player::FolderSettings> folderSettings(const fs::path& folder) {
    return std::make_unique<IniFolderSettings>(folder);
}

// Each opened player gets its own settings object, so each keeps its own file caches.
std::unique_ptr<player::EmulatedPlayer> openEmulatedPlayer(const fs::path& folder) {
    return std::make_unique<player::EmulatedPlayer>(folder, folderSettings(folder));
}

}  // namespace platform::machine
