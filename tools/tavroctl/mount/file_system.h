// The FUSE file system of "tavroctl mount": every operation on the player's files runs the main
// program's jobs through PlayerFiles. A file opened for reading is uploaded once into a private
// file that its handles share, read while the upload fills it; a file created or written
// collects its data in a private file and is sent with the download job when a handle that
// wrote is closed.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tools/tavroctl/mount/arriving_file.h"
#include "tools/tavroctl/mount/mount_paths.h"
#include "tools/tavroctl/mount/player_files.h"
#include "tools/tavroctl/mount/private_file.h"

namespace tavroctl::mount {

struct MountOptions {
    std::optional<int> shownMedium;  // one medium's files at the top; otherwise a folder each
    bool convert = false;            // WAV files written arrive as TOLV3200 recordings
};

class PlayerFileSystem {
public:
    explicit PlayerFileSystem(MountOptions options);
    PlayerFileSystem(const PlayerFileSystem&) = delete;
    PlayerFileSystem& operator=(const PlayerFileSystem&) = delete;

    // The operations, each returning 0 or a negated errno.
    int getattr(const std::string& path, struct stat& attributes, fuse_file_info* info);
    int readdir(const std::string& path, void* buffer, fuse_fill_dir_t fill);
    int open(const std::string& path, fuse_file_info& info);
    int create(const std::string& path, fuse_file_info& info);
    int read(fuse_file_info& info, char* into, std::size_t size, off_t offset);
    // Waits until a handle's bytes from offset on are there to be read; 0 or a negated errno.
    int readable(fuse_file_info& info, std::size_t size, off_t offset);
    int write(fuse_file_info& info, const char* from, std::size_t size, off_t offset);
    int truncate(const std::string& path, off_t size, fuse_file_info* info);
    int flush(fuse_file_info& info);
    int release(fuse_file_info& info);
    int unlink(const std::string& path);
    int exists(const std::string& path);
    int statfs(const std::string& path, struct statvfs& into);

    // The table of operations over the instance that fuse_new() is given as user data.
    static const fuse_operations& operations();

private:
    using Key = std::pair<int, std::string>;
    // A file of the player while handles are open on it.
    struct OpenFile {
        OpenFile(int medium, std::string name) : key(medium, name), data(name) {}
        Key key;
        PrivateFile data;
        std::mutex sending;      // one send at a time
        int handles = 0;         // guarded by the table mutex
        bool dirty = false;      // data not yet on the player
        int refused = 0;         // a write's refusal, returned at close instead of sending
        std::uint64_t room = 0;  // the size of the file of this name on the player
        // The upload that brings the player's file; absent for a file created or truncated.
        std::shared_ptr<ArrivingFile> arrival;
        // Runs the upload; stopped and joined first when the file goes.
        std::jthread uploader;

        int descriptor() const { return arrival ? arrival->descriptor() : data.descriptor(); }
        // The size that the file's handles see.
        std::uint64_t size() const;
        // Waits for the upload of a file that is to change; 0 or the errno it failed with.
        int settled() const { return arrival ? arrival->waitForWhole() : 0; }
    };
    // A recording decoded into a WAV file.
    struct DecodedFile {
        explicit DecodedFile(const std::string& name) : data(name) {}
        PrivateFile data;
        std::uint32_t recordingSize = 0;
    };
    struct Handle {
        std::shared_ptr<OpenFile> file;
        std::shared_ptr<DecodedFile> decoded;
        int descriptor() const { return file ? file->descriptor() : decoded->data.descriptor(); }
    };

    int mediumOf(const MountPath& path, Media& media, bool fresh = false);
    std::shared_ptr<OpenFile> openFile(const Key& key);
    // Starts the upload of a listed file into its private file; 0 once its first bytes are
    // there, else a negated errno.
    int startUpload(OpenFile& file, std::uint64_t size);
    int openDecoded(const MountPath& path, fuse_file_info& info);
    // Sends a file's data when a handle wrote it; the caller holds its sending mutex.
    int send(OpenFile& file);
    int limitFor(const OpenFile& file, std::uint64_t end);
    static Handle& handleOf(fuse_file_info& info);
    void attach(fuse_file_info& info, Handle handle);

    MountOptions options_;
    PlayerFiles files_;
    std::time_t started_;
    std::mutex tableMutex_;
    std::mutex creating_;  // one upload or decoding into the tables at a time
    std::map<Key, std::shared_ptr<OpenFile>> open_;
    std::map<Key, std::shared_ptr<DecodedFile>> decoded_;
};

}  // namespace tavroctl::mount
