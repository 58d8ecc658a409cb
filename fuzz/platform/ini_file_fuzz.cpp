// Any bytes as an INI file: parsing, every lookup it offers, and writing it back out, which must
// read in again to the same sections, keys and values and write out the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/setup/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::setup::IniFile;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const IniFile ini = IniFile::parse(text);
    const std::string written = ini.text();
    const IniFile again = IniFile::parse(written);
    if (again.sectionNames() != ini.sectionNames() || again.text() != written)
        std::abort();
    for (const auto& section : ini.sectionNames()) {
        if (again.keyNames(section) != ini.keyNames(section))
            std::abort();
        for (const auto& key : ini.keyNames(section))
            if (ini.value(section, key) != again.value(section, key))
                std::abort();
    }
    return 0;
}
