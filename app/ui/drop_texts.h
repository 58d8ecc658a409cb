// Messages of the drops.
#pragma once

namespace ui::drop_text {

inline constexpr const char* kMyComputerFolder = "Don't Select the My-Computer Folder!";
inline constexpr const char* kNoTargetFolder = "No Target Folder is selected!";
inline constexpr const char* kNoCurrentCardDrop = "No current card! please check it.";
// A desktop drop of something that is not a local regular file.
inline constexpr const char* kNotALocalFile = "Only files on this PC can be sent to the player: %s";

}  // namespace ui::drop_text
