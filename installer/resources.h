// The installer's string table.
#pragma once

#include <array>
#include <string_view>

namespace drovane {

struct StringResource {
    unsigned id;
    std::string_view text;
};

inline constexpr unsigned kTitleString = 103;
inline constexpr unsigned kWindowClassString = 109;

inline constexpr std::array kStringTable{
    StringResource{kTitleString, "Drovane"},
    StringResource{kWindowClassString, "DROVANE"},
};

// Finds an id in kStringTable by linear search; an unknown id gives an empty view. The views refer
// to literals, so main copies them to get terminated strings.
constexpr std::string_view loadString(unsigned id) {
    for (const auto& entry : kStringTable)
        if (entry.id == id)
            return entry.text;
    return {};
}

}  // namespace drovane
