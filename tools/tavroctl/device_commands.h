// The device commands of tavroctl: list, upload, download, delete and format, with the main
// program's jobs, checks and message texts.
#pragma once

#include <string>
#include <vector>

namespace tavroctl {

// The medium a command works on, by its name on the command line: flash, smc or mmc.
struct MediumOption {
    std::string name = "flash";
    int medium() const;
};

struct UploadOptions {
    MediumOption medium;
    bool convert = false;
    bool replace = false;
    std::string file;
    std::string destination;
};

struct DownloadOptions {
    MediumOption medium;
    bool convert = false;
    bool replace = false;
    std::vector<std::string> files;
};

struct DeleteOptions {
    MediumOption medium;
    bool yes = false;
    std::vector<std::string> files;
};

struct FormatOptions {
    MediumOption medium;
    bool yes = false;
};

// Each command returns its exit status.
int listMedium(const MediumOption& medium);
int upload(const UploadOptions& options);
int download(const DownloadOptions& options);
int deleteFiles(const DeleteOptions& options);
int formatMedium(const FormatOptions& options);

}  // namespace tavroctl
