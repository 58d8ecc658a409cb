// What the player harnesses share: small media images made by the player's own format, the
// directory sector the PC sends after a file's data, and a check that an image kept its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace player::fuzzing {

// A zero-filled image of sectors sectors at path, formatted FAT12 by the player.
void createSmallMedium(const std::filesystem::path& path, std::uint32_t sectors);
// The same with a root directory of rootEntries (a multiple of 16, fewer than the player's), as
// other devices format small cards. Every command reads the root, so a small one makes inputs
// faster; the sectors it gives up become data clusters (the FAT has room for them).
void createSmallMedium(const std::filesystem::path& path, std::uint32_t sectors,
                       std::uint16_t rootEntries);

// The 512-byte sector the PC writes after a file's data: name (a base name of up to 22
// characters, an extension of up to 3) and size.
std::vector<std::uint8_t> pcDirectorySector(const std::string& name, std::uint32_t size);

// Deterministic file data.
std::vector<std::uint8_t> fillerBytes(std::size_t size, std::uint8_t seed);

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);
// Replaces the file's bytes in place (the same file, so an open image sees the change).
void overwriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Aborts (a finding) when the image is not exactly size bytes long: the firmware wrote past it.
void checkImageSize(const std::filesystem::path& path, std::uintmax_t size);

}  // namespace player::fuzzing
