// File names between the PC and the player: the player keeps 8-bit names whose bytes are Latin-1
// characters (its long names are their UTF-16 form), the PC names files in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/device/records.h"

namespace device {

// The player's form of a PC file name given in UTF-8; nothing when a character cannot be
// carried: invalid UTF-8, beyond U+00FF, a control character or one the player forbids in a
// name (\ / : * ? " < > |).
std::optional<std::string> playerNameOf(std::string_view pcName);

// A name of the player (Latin-1) in UTF-8.
std::string pcNameOf(std::string_view playerName);

// The player judges two names (Latin-1) the same file when they differ only in case.
bool samePlayerName(std::string_view a, std::string_view b);

// The one rule for names between the PC and the player: a file is known by its listed name,
// which listedNameOf reads from an entry as the player lists it, and a download writes the entry
// that directorySectorFor builds from the PC file name.

// The listed name of an entry, in UTF-8: the base name (the 8-character field, then the tail that
// a long name carries in bytes 11 to 24), "." and the extension when there is one. The padding of
// the 8-character field and of the extension is no part of the name, so an entry that another
// program wrote in 8.3 form lists as REAL1.MP3, not as the window's "REAL1    .MP3".
std::string listedNameOf(const DirectoryEntry& entry);

// The listed name under which the player stores a file sent with the PC file name pcName
// (UTF-8), or nothing when the entry cannot carry that name: characters the player cannot keep,
// a base name of more than 22 characters, a long extension after a base name of 8 or more, a
// space inside the extension, or nothing but dots and spaces. Spaces at the end of the base name
// or the extension and a final dot are dropped, as the player drops them.
std::optional<std::string> storedNameOf(std::string_view pcName);

// Whether the player takes two listed names (UTF-8) for the same file: they differ only in case.
bool sameListedName(std::string_view a, std::string_view b);

// A name for a line of text: control characters (C0, DEL and C1) as \xNN.
std::string printableName(std::string_view name);

}  // namespace device
