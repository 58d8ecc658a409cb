/*
 * Reads and writes a FaultPlan as the "Faults" section of faults.ini in the player folder. On
 * load, each numeric key takes decimal or 0x-prefixed hex text, and a key that is missing or does
 * not parse leaves its field unset. On save, a plan equal to the default removes the file instead,
 * so a missing file means no faults.
 */
#include "player/faults.h"

#include <charconv>
#include <string>

#include "player/ini_file.h"

namespace player {
namespace {

constexpr const char* kSection = "Faults";

template <typename Number>
std::optional<Number> number(const IniFile& ini, const char* key) {
    auto text = ini.value(kSection, key);
    if (!text || text->empty())
        return std::nullopt;
    int base = 10;
    std::string_view digits = *text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    Number value{};
    // The whole text must parse and fit Number: "0x1F" gives 31, while "12a", "-1" or a value
    // above Number's maximum give nothing.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}  // namespace

FaultPlan loadFaultPlan(const std::filesystem::path& playerFolder) {
    IniFile ini = IniFile::load(playerFolder / kFaultFileName);
    FaultPlan plan;
    // FailCommand is either "all" or a command index; text that is neither sets nothing.
    if (auto failing = ini.value(kSection, "FailCommand")) {
        if (*failing == "all")
            plan.failAllCommands = true;
        else
            plan.failCommandIndex = number<std::uint16_t>(ini, "FailCommand");
    }
    plan.readFailAt = number<std::uint32_t>(ini, "ReadFailAt");
    plan.readShortAt = number<std::uint32_t>(ini, "ReadShortAt");
    plan.removeAt = number<std::uint32_t>(ini, "RemoveAt");
    // Any text but "smc" or "mmc" leaves the target at player.
    if (auto target = ini.value(kSection, "RemoveTarget")) {
        if (*target == "smc")
            plan.removalTarget = RemovalTarget::smc;
        if (*target == "mmc")
            plan.removalTarget = RemovalTarget::mmc;
    }
    plan.deleteStatus = number<std::uint8_t>(ini, "DeleteStatus");
    plan.formatEnd = number<std::uint8_t>(ini, "FormatEnd");
    return plan;
}

void saveFaultPlan(const std::filesystem::path& playerFolder, const FaultPlan& plan) {
    auto path = playerFolder / kFaultFileName;
    if (plan == FaultPlan{}) {
        std::error_code ignored;
        // The error is ignored so that clearing an already absent file is not a failure.
        std::filesystem::remove(path, ignored);
        return;
    }
    IniFile ini;
    auto put = [&](const char* key, const auto& value) {
        if (value)
            ini.set(kSection, key, std::to_string(*value));
    };
    if (plan.failAllCommands)
        ini.set(kSection, "FailCommand", "all");
    put("FailCommand", plan.failCommandIndex);
    put("ReadFailAt", plan.readFailAt);
    put("ReadShortAt", plan.readShortAt);
    put("RemoveAt", plan.removeAt);
    if (plan.removeAt) {
        // Indexed in the enum's order; written only together with RemoveAt, which it qualifies.
        constexpr const char* kTargets[] = {"player", "smc", "mmc"};
        ini.set(kSection, "RemoveTarget", kTargets[static_cast<int>(plan.removalTarget)]);
    }
    put("DeleteStatus", plan.deleteStatus);
    put("FormatEnd", plan.formatEnd);
    ini.save(path);
}

}  // namespace player
