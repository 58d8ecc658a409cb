// The tables that give each outcome code something of its own (a text, an exit status, an
// errno) list every code once, in the order of the enum, so a row is found by the code's value.
#pragma once

#include <cstddef>

#include "app/device/outcome.h"

namespace device {

template <typename Table>
constexpr bool listsEveryCodeInOrder(const Table& table) {
    if (table.size() != kOutcomeCodeCount)
        return false;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].code) != i)
            return false;
    return true;
}

}  // namespace device
