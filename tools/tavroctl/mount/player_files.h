// The player's files as the mount sees them: listings, uploads, downloads and deletes run as the
// main program's jobs (app/device) under a job runner, one at a time. Every message a job shows
// goes to stderr and decides the errno that the file system operation returns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/device/job_state.h"
#include "app/device/records.h"
#include "app/device/transfer_context.h"
#include "platform/user/message_box.h"
#include "platform/user/modules.h"
#include "tools/tavroctl/mount/private_file.h"

namespace tavroctl::mount {

struct PlayerFile {
    std::string name;  // the listed name
    std::uint32_t size = 0;
    std::time_t date = 0;
};

struct MediumFiles {
    bool present = false;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::vector<PlayerFile> files;  // in listing order

    const PlayerFile* find(const std::string& name) const;
    // The file that the player takes for the same as name: the name differs at most in case.
    const PlayerFile* findSameFile(const std::string& name) const;
};

using Media = std::array<MediumFiles, device::kMediumSlots>;

// The largest file that one write command carries: 0xFFFF sectors.
inline constexpr std::uint64_t kLargestSentFile = 0xFFFFull * device::kSectorBytes;

// What a caller follows of an upload while it runs.
struct UploadWatch {
    device::UploadWatcher written;    // the content's progress
    std::function<bool()> cancelled;  // asked now and then: true stops the upload
};

// Whether a name, sent to the player, lists back as itself; the errno of a refusal otherwise.
int nameRefusal(const std::string& name);

class PlayerFiles {
public:
    // Boots the machine (taking the hold on its player). listedMedium is the medium whose
    // listing the status texts describe; every medium's files are read all the same.
    explicit PlayerFiles(int listedMedium);
    ~PlayerFiles();
    PlayerFiles(const PlayerFiles&) = delete;
    PlayerFiles& operator=(const PlayerFiles&) = delete;

    // The media as last listed; lists them first when a change made the last listing stale or
    // fresh is asked for. An errno when the player cannot be listed.
    int media(Media& into, bool fresh = false);

    // Copies the listed file into target (which must not exist). 0 or an errno.
    int upload(int medium, const std::string& name, const std::filesystem::path& target,
               const UploadWatch& watch = {});
    // Sends source under its file name (as a TOLV3200 recording when convert is set and it is a
    // WAV file). A file of the same name on the player is deleted first, once the new one has
    // passed every check that can be made before, and a copy of it is kept on the PC: when the
    // send fails after all, the copy goes back to the player, now or once the player can take
    // it again. 0 or an errno.
    int download(int medium, const std::filesystem::path& source, bool convert);
    // Deletes the listed file. 0 or an errno.
    int remove(int medium, const std::string& name);
    // Decodes a received recording into a WAV file with the codec library. 0 or an errno.
    int decode(const std::filesystem::path& recording, const std::filesystem::path& wav);

    // The name a file arrives under on the player.
    static std::string sentName(const std::string& name, bool convert);

private:
    // A replaced file's copy, waiting to go back to the player.
    struct KeptFile {
        int medium;
        std::unique_ptr<PrivateFile> copy;
    };

    // The same with the device mutex held.
    int relist();
    // Starts an operation: puts kept files back where it can, then lists.
    int begin(Media& into);
    int uploadListed(int medium, const std::string& name, const std::filesystem::path& target,
                     const UploadWatch& watch);
    int sendFile(int medium, const std::filesystem::path& source, bool convert);
    // The errno of a check that the new file fails in the room that deleting old leaves.
    int replaceRefusal(int medium, const PlayerFile& old, const std::filesystem::path& source,
                       bool convert);
    void restoreKept();
    // Copies the files that could not go back into a folder of their own that stays.
    void saveUnrestored();
    int listed(Media& into);
    int removeListed(int medium, const std::string& name);
    void runJob(const UploadWatch& watch = {});
    // Starts an operation.
    void startCommand();

    std::mutex deviceMutex_;
    platform::user::MessageBoxPresenter previousPresenter_;
    platform::user::ScopedModule progressModule_;
    device::TransferContext context_;
    // The last listing: written with both mutexes held, read with either.
    std::mutex listingMutex_;
    Media media_{};
    std::atomic<bool> stale_{true};
    std::vector<KeptFile> kept_;
};

}  // namespace tavroctl::mount
