// Any bytes as an INF file and as its compiled form. The text is parsed and asked for its
// sections (each found by its name), signature, hardware ids and the service of each id (the same
// for the id in lower case); its compiled form reads back to the same sections and path. Bytes that
// read as a compiled INF compile again to exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/setup/inf_file.h"

namespace {

using platform::setup::InfFile;

constexpr std::string_view kInstalledFrom = "C:\\Drivers\\player.inf";

void checkText(std::string_view text) {
    const InfFile inf = InfFile::parse(text);
    static_cast<void>(inf.hasSignature());
    // Repeated sections are merged, so each name finds its own section.
    for (const auto& section : inf.sections())
        if (inf.section(section.name) != &section)
            std::abort();
    for (const auto& id : inf.hardwareIds())
        if (inf.serviceFor(common::toLower(id)) != inf.serviceFor(id))
            std::abort();

    std::string path;
    const auto compiled = InfFile::loadCompiled(inf.compile(kInstalledFrom), &path);
    if (!compiled || compiled->sections() != inf.sections() || path != kInstalledFrom)
        std::abort();
}

void checkCompiled(std::span<const std::uint8_t> bytes) {
    std::string path;
    const auto inf = InfFile::loadCompiled(bytes, &path);
    if (!inf)
        return;
    const auto again = inf->compile(path);
    if (!std::ranges::equal(again, bytes))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkText(std::string_view(reinterpret_cast<const char*>(data), size));
    checkCompiled(std::span(data, size));
    return 0;
}
