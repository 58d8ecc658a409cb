// File names between the PC and the player: the player keeps 8-bit names whose bytes are Latin-1
// characters (its long names are their UTF-16 form), the PC names files in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace device {

// The player's form of a PC file name given in UTF-8; nothing when a character cannot be
// carried: invalid UTF-8, beyond U+00FF, a control character or one the player forbids in a
// name (\ / : * ? " < > |).
std::optional<std::string> playerNameOf(std::string_view pcName);

// A name of the player (Latin-1) in UTF-8.
std::string pcNameOf(std::string_view playerName);

// The player judges two names (Latin-1) the same file when they differ only in case.
bool samePlayerName(std::string_view a, std::string_view b);

// The name, in UTF-8 as the listing shows it, under which the player stores a file sent with
// the PC file name pcName: the entry that carries it holds at most 22 characters of the base
// name. Nothing when the player cannot carry the name.
std::optional<std::string> storedNameOf(std::string_view pcName);

// A name for a line of text: control characters (C0, DEL and C1) as \xNN.
std::string printableName(std::string_view name);

}  // namespace device
