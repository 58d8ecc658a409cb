// The fixed texts that the device side shows in message boxes and the status line.
#pragma once

namespace device::text {

// Device link.
inline constexpr const char* kFailedToOpen = "FAILED to open!";
inline constexpr const char* kIoctlFailedConnectCard = "fail to ioctl!please connect your card!";
inline constexpr const char* kIoctlFailed = "Failed to ioctl!";
inline constexpr const char* kInPipeOpenError = "In pipe open error!";
inline constexpr const char* kOutPipeOpenError = "Out pipe open error!";

// Listing.
inline constexpr const char* kFailToConnect = "  Fail to connect MP3,please checked it!";
inline constexpr const char* kReadUsbErrorListing = "Read USB Error!";
inline constexpr const char* kFlashFreeMem = "Flash Free Mem:  %lu Bytes";
inline constexpr const char* kSmcFreeMem = " SMC Free Mem:  %lu Bytes";
inline constexpr const char* kMmcFreeMem = " MMC Free Mem:  %lu Bytes";
inline constexpr const char* kFlashDosError =
    "DOS format error!please format the flash on board first.";
inline constexpr const char* kSmcDosError = "DOS format error!please format the flash SMC first.";
inline constexpr const char* kMmcDosError = "DOS format error!please format the flash MMC first.";
inline constexpr const char* kNoFlashCard = "No Flash Card!";
inline constexpr const char* kNoSmcCard = " No SMC Card!";
inline constexpr const char* kNoMmcCard = " No MMC Card!";

// Wait window.
inline constexpr const char* kTemplateCaption = "        Please Waiting...";
inline constexpr const char* kUploadCaption = "Data is being upload to PC...";
inline constexpr const char* kDownloadFlashCaption = "Data Is Being Download to the Flash Card...";
inline constexpr const char* kDownloadSmcCaption = "Data Is Being Download to the SMC Card...";
inline constexpr const char* kDownloadMmcCaption = "Data Is Being Download to the MMC Card...";
inline constexpr const char* kDeleteFlashCaption =
    "It's Deleting the File(s) in the Internal Card,Please Wait...";
inline constexpr const char* kDeleteSmcCaption =
    "It's Deleting the File(s) in the SMC Card,Please Wait...";
inline constexpr const char* kDeleteMmcCaption =
    "It's Deleting the File(s) in the MMC Card,Please Wait...";
inline constexpr const char* kFormatCaption = "It's formating,Please Wait...";
// "Delete MP3 " and a full-width colon in GBK.
inline constexpr const char* kDeleteDetailPrefix = "Delete MP3 \xA3\xBA";
inline constexpr const char* kFormatFlashDetail = "FORMAT THE FLASH CARD";
inline constexpr const char* kFormatSmcDetail = "FORMAT THE SMC CARD";
inline constexpr const char* kFormatMmcDetail = "FORMAT THE MMC CARD";
inline constexpr const char* kUploadArrow = " --> ";

// Jobs.
inline constexpr const char* kPcFileOpenFailed = "file Open failed on PC!";
inline constexpr const char* kReadFileError = "Read file error!";
inline constexpr const char* kReadUsbErrorJob = "Read USB error!";
inline constexpr const char* kCannotLoadDll = "Can not load DLL file %s";
inline constexpr const char* kCannotFindFunction = "Can not find function %s in file %s";
inline constexpr const char* kEncodedLargerThanFlash =
    "Sorry,The file you selected is larger than the free Flash memory!";
inline constexpr const char* kEncodedLargerThanSmc =
    "Sorry,The file you selected is larger than the free SMC memory!";
inline constexpr const char* kEncodedLargerThanMmc =
    "Sorry,The file you selected is larger than the free MMC memory!";
// The player sent fewer bytes than the file's listed size.
inline constexpr const char* kShortRead = "The player sent less data than the file holds!";
// A name from the player that would leave the chosen folder or is no file name at all.
inline constexpr const char* kUnusableName = "The file name %s cannot be used on the PC!";
// A file whose size the protocol cannot carry: 4 GiB or more (sizes travel in 32 bits), or, for
// a download, more sectors than the 16-bit value of the write command counts.
inline constexpr const char* kFileTooLarge =
    "Sorry,The file you selected is too large for the player!";
// A received recording whose first byte begins no stream that a decoder reads; it is kept.
inline constexpr const char* kUnknownRecording =
    "The recording %s is in no known format; it is kept as it is.";
// A PC file name with a character the player cannot keep in a name.
inline constexpr const char* kNameNotForPlayer = "The file name %s cannot be used on the player!";
// The player's listing does not show a file whose every sector was sent.
inline constexpr const char* kNotStored = "The player did not store the file %s!";
// The PC file could not be completed in place.
inline constexpr const char* kPcFileWriteFailed = "file Write failed on PC!";

// Commands.
inline constexpr const char* kNotConnected = "The MP3 is not connected correctly!";
inline constexpr const char* kNoCurrentCard = "No Current Card!";
inline constexpr const char* kConfirmFormat = "Are you sure to format the flash?";
inline constexpr const char* kNoDeviceSelection = "No file in the flash is selected!";
inline constexpr const char* kConfirmDelete = "Are you sure to delete the file(s)?";
inline constexpr const char* kBrokenFile =
    "The file has been breaken!Please format your device first.";
inline constexpr const char* kDeleteFailed = "Delete Failed!";
inline constexpr const char* kDeleteError = "Delete error!";
inline constexpr const char* kNoPcSelection = "No file in PC is selected!";
inline constexpr const char* kReplaceExisting = "Replace The Existing File %s?";
inline constexpr const char* kCannotAccess = "Cann't Access This File %s!";
inline constexpr const char* kLargerThanFlash =
    "Sorry,The file you selected is larger than the free memory of Flash!";
inline constexpr const char* kLargerThanFreeMemoryFlashConverted =
    "Sorry,The file you selected is larger than the free memory";
inline constexpr const char* kLargerThanFreeMemory =
    "Sorry,The file you selected is larger than the free memory!";
inline constexpr const char* kTooManyFlashFiles = "Sorry,The file in your flash is more than 128.";
inline constexpr const char* kTooManySmcFiles =
    "Sorry,The file number in your SMC flash is more than 128.";
inline constexpr const char* kTooManyMmcFiles =
    "Sorry,The file number in your MMC flash is more than 128.";

}  // namespace device::text
