/*
 * Serves a player's media as a FUSE file system: the root holds one folder per present medium, and
 * each medium folder lists the player's files, files being written and a folder of WAV decodings
 * of recordings. Opening a listed file uploads it into a private file on a background thread that
 * ArrivingFile lets reads follow; writes go to the private file, and dirty content is downloaded
 * to the player on flush and on the last release. The tables open_ and decoded_, keyed by medium
 * and name, sit under tableMutex_; creating_ orders open, create and unlink, and each OpenFile's
 * sending mutex orders writing, truncating and sending. operations() builds the callback table,
 * which reaches the instance through the FUSE context's private data.
 */
#include "tools/tavroctl/mount/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stop_token>

namespace tavroctl::mount {
namespace {

constexpr mode_t kFolderMode = S_IFDIR | 0755;
constexpr mode_t kFileMode = S_IFREG | 0644;
// Read-only, matching openDecoded's EROFS for any handle that writes.
constexpr mode_t kDecodedMode = S_IFREG | 0444;
constexpr unsigned long kLongestName = 26;  // 22 characters of base name, ".", 3 of extension
// Requests and the buffers that programs such as cp choose by st_blksize: large pieces keep the
// file system's own cost per byte low next to the job's.
constexpr unsigned kLargePiece = 1024 * 1024;

using Kind = MountPath::Kind;

// Zeroes the whole struct first; folders get a link count of 2, and st_blocks counts 512-byte
// units of the size rounded up to whole sectors.
void fillAttributes(struct stat& attributes, mode_t mode, std::uint64_t size, std::time_t date) {
    attributes = {};
    attributes.st_mode = mode;
    attributes.st_nlink = S_ISDIR(mode) ? 2 : 1;
    attributes.st_uid = ::getuid();
    attributes.st_gid = ::getgid();
    attributes.st_size = static_cast<off_t>(size);
    attributes.st_blksize = static_cast<blksize_t>(kLargePiece);
    attributes.st_blocks = static_cast<blkcnt_t>(device::roundUpToSector(size) / 512);
    attributes.st_mtim.tv_sec = date;
    attributes.st_ctim.tv_sec = date;
    attributes.st_atim.tv_sec = date;
}

// A failed fstat reports the file as empty.
std::uint64_t sizeOf(int descriptor) {
    struct stat attributes {};
    return ::fstat(descriptor, &attributes) == 0 ? static_cast<std::uint64_t>(attributes.st_size)
                                                 : 0;
}

// O_ACCMODE isolates the access mode, so O_WRONLY and O_RDWR both count as writing.
bool writes(const fuse_file_info& info) {
    return (info.flags & O_ACCMODE) != O_RDONLY;
}

// Linear scan; a file with no decoded name never matches.
const PlayerFile* recordingFor(const MediumFiles& medium, const std::string& decodedName) {
    for (const PlayerFile& file : medium.files)
        if (decodedNameOf(file.name) == decodedName)
            return &file;
    return nullptr;
}

// The pointer given at mount start, which init also returns so it stays the context's private
// data.
PlayerFileSystem& instance() {
    return *static_cast<PlayerFileSystem*>(fuse_get_context()->private_data);
}

// An operation that throws fails with EIO instead of ending the mount.
template <typename Operation>
int guarded(Operation operation) {
    try {
        return operation(instance());
    } catch (const std::exception& error) {
        std::cerr << "tavroctl mount: " << error.what() << std::endl;
        return -EIO;
    }
}

}  // namespace

PlayerFileSystem::PlayerFileSystem(MountOptions options)
    : options_(options),
      files_(options.shownMedium.value_or(device::kFlash)),
      started_(std::time(nullptr)) {
    Media media;
    files_.media(media);  // a player that is absent now is listed when it comes
}

// fh holds the Handle made by attach until release deletes it.
PlayerFileSystem::Handle& PlayerFileSystem::handleOf(fuse_file_info& info) {
    return *reinterpret_cast<Handle*>(info.fh);
}

// The heap Handle is owned through fh from here until release.
void PlayerFileSystem::attach(fuse_file_info& info, Handle handle) {
    info.fh = reinterpret_cast<std::uint64_t>(new Handle(std::move(handle)));
}

// Returns a negated errno: the listing's error, or -ENOENT when the path's medium is absent; fresh
// asks files_ for a new listing.
int PlayerFileSystem::mediumOf(const MountPath& path, Media& media, bool fresh) {
    if (const int error = files_.media(media, fresh))
        return -error;
    return media[static_cast<std::size_t>(path.medium)].present ? 0 : -ENOENT;
}

std::shared_ptr<PlayerFileSystem::OpenFile> PlayerFileSystem::openFile(const Key& key) {
    std::lock_guard lock(tableMutex_);
    const auto found = open_.find(key);
    // A file whose upload failed is left to the handles that have it; an open uploads it anew.
    if (found == open_.end() || (found->second->arrival && found->second->arrival->failed()))
        return nullptr;
    return found->second;
}

// While bytes are still arriving, the listed size is reported so a stat shows the final size at
// once; once whole, or for a file never uploaded, the private file's own size, which includes
// writes.
std::uint64_t PlayerFileSystem::OpenFile::size() const {
    if (arrival && !arrival->whole())
        return arrival->size();
    return sizeOf(descriptor());
}

// Starts the upload and blocks until its first bytes or its end. The thread captures its own
// arrival pointer, so the ArrivingFile outlives an OpenFile dropped mid-upload, and the watch's
// second callback lets request_stop end the upload early.
int PlayerFileSystem::startUpload(OpenFile& file, std::uint64_t size) {
    if (!file.data.valid())
        return -EIO;
    file.arrival = std::make_shared<ArrivingFile>(size);
    file.uploader =
        std::jthread([this, arrival = file.arrival, medium = file.key.first, name = file.key.second,
                      path = file.data.path()](std::stop_token stop) {
            const UploadWatch watch{[arrival](const std::string& content, std::uint64_t bytes) {
                                        arrival->written(content, bytes);
                                    },
                                    [&stop] { return stop.stop_requested(); }};
            const int error = files_.upload(medium, name, path, watch);
            if (error != 0)
                std::cerr << "tavroctl mount: cannot read " << name << ": " << std::strerror(error)
                          << std::endl;
            // Called on every path, so waiters always wake, even when the upload failed.
            arrival->finished(error, path);
        });
    // Returns only once the descriptor is open or the upload has failed; an empty file, never
    // reported by written, is opened by finished.
    return -file.arrival->waitForStart();
}

int PlayerFileSystem::getattr(const std::string& path, struct stat& attributes,
                              fuse_file_info* info) {
    // A handle answers from its own file, even when the path is no longer listed.
    if (info != nullptr && info->fh != 0) {
        const Handle& handle = handleOf(*info);
        fillAttributes(attributes, handle.file ? kFileMode : kDecodedMode,
                       handle.file ? handle.file->size() : sizeOf(handle.descriptor()), started_);
        return 0;
    }
    const auto where = parseMountPath(path, options_.shownMedium);
    if (!where)
        return -ENOENT;
    // Checked before the listing, so the root can be stat'ed with no player present.
    if (where->kind == Kind::root) {
        fillAttributes(attributes, kFolderMode, 0, started_);
        return 0;
    }
    Media media;
    if (const int error = mediumOf(*where, media))
        return error;
    const MediumFiles& medium = media[static_cast<std::size_t>(where->medium)];
    switch (where->kind) {
        case Kind::root:
        case Kind::mediumFolder:
        case Kind::decodedFolder:
            fillAttributes(attributes, kFolderMode, 0, started_);
            return 0;
        case Kind::file: {
            // An open entry wins over the listing: a file being written shows its private size,
            // and a created file not yet sent exists.
            if (const auto file = openFile({where->medium, where->name})) {
                fillAttributes(attributes, kFileMode, file->size(), started_);
                return 0;
            }
            const PlayerFile* listed = medium.find(where->name);
            if (listed == nullptr)
                return -ENOENT;
            // A date of 0 is shown as the mount's start time.
            fillAttributes(attributes, kFileMode, listed->size,
                           listed->date != 0 ? listed->date : started_);
            return 0;
        }
        case Kind::decodedFile: {
            const PlayerFile* recording = recordingFor(medium, where->name);
            if (recording == nullptr)
                return -ENOENT;
            // Until it is decoded the WAV file's size is not known; reads go past it.
            std::uint64_t size = 0;
            {
                std::lock_guard lock(tableMutex_);
                const auto found = decoded_.find({where->medium, recording->name});
                // A cached decoding counts only while the recording's size is unchanged; otherwise
                // the size stays 0 until decoded again.
                if (found != decoded_.end() && found->second->recordingSize == recording->size)
                    size = sizeOf(found->second->data.descriptor());
            }
            fillAttributes(attributes, kDecodedMode, size,
                           recording->date != 0 ? recording->date : started_);
            return 0;
        }
    }
    return -ENOENT;
}

int PlayerFileSystem::readdir(const std::string& path, void* buffer, fuse_fill_dir_t fill) {
    const auto where = parseMountPath(path, options_.shownMedium);
    if (!where)
        return -ENOENT;
    const auto add = [&](const std::string& name) {
        fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    };
    Media media;
    // The root asks for a fresh listing, so inserted or removed cards show, and lists folders for
    // present media from flash to mmc.
    if (where->kind == Kind::root) {
        if (const int error = files_.media(media, true))
            return -error;
        add(".");
        add("..");
        for (int m = device::kFlash; m <= device::kMmc; ++m)
            if (media[static_cast<std::size_t>(m)].present)
                add(mediumFolderName(m));
        return 0;
    }
    if (where->kind != Kind::mediumFolder && where->kind != Kind::decodedFolder)
        return -ENOTDIR;
    // Only a medium folder asks for a fresh listing; the decoded folder uses the listing as it
    // stands.
    if (const int error = mediumOf(*where, media, where->kind == Kind::mediumFolder))
        return error;
    const MediumFiles& medium = media[static_cast<std::size_t>(where->medium)];
    add(".");
    add("..");
    if (where->kind == Kind::decodedFolder) {
        for (const PlayerFile& file : medium.files)
            if (const auto name = decodedNameOf(file.name))
                add(*name);
        return 0;
    }
    add(kDecodedFolder);
    for (const PlayerFile& file : medium.files)
        add(file.name);
    // Files being written that the player does not have yet.
    std::lock_guard lock(tableMutex_);
    // Under tableMutex_ so no release can erase entries during the walk.
    for (const auto& [key, file] : open_)
        if (key.first == where->medium && medium.find(key.second) == nullptr)
            add(key.second);
    return 0;
}

int PlayerFileSystem::open(const std::string& path, fuse_file_info& info) {
    const auto where = parseMountPath(path, options_.shownMedium);
    if (!where)
        return -ENOENT;
    if (where->kind == Kind::decodedFile)
        return openDecoded(*where, info);
    if (where->kind != Kind::file)
        return -EISDIR;
    const Key key{where->medium, where->name};
    // Held through the lookup and the upload's start, so two opens of one unopened file share one
    // upload instead of starting two.
    std::lock_guard creating(creating_);
    std::shared_ptr<OpenFile> file = openFile(key);
    // O_TRUNC counts only with write access.
    const bool truncating = writes(info) && (info.flags & O_TRUNC) != 0;
    if (file) {
        if (truncating) {
            // Truncating under sending keeps it from running between a write and its send.
            std::lock_guard sending(file->sending);
            if (const int error = file->settled())
                return -error;
            if (::ftruncate(file->descriptor(), 0) != 0)
                return -errno;
            file->dirty = true;
        }
    } else {
        Media media;
        if (const int error = mediumOf(*where, media))
            return error;
        const PlayerFile* listed = media[static_cast<std::size_t>(where->medium)].find(where->name);
        if (listed == nullptr)
            return -ENOENT;
        file = std::make_shared<OpenFile>(where->medium, where->name);
        // room is the space the player's current version takes, which limitFor counts as free for
        // its replacement.
        file->room = listed->size;
        // A truncating open discards the content, so nothing is uploaded.
        if (truncating) {
            if (!file->data.open(true))
                return -EIO;
            file->dirty = true;
        } else if (const int error = startUpload(*file, listed->size)) {
            return error;
        }
        std::lock_guard lock(tableMutex_);
        open_[key] = file;
    }
    {
        std::lock_guard lock(tableMutex_);
        // Counted under tableMutex_, where release decrements it.
        ++file->handles;
    }
    // A handle that writes does direct I/O: the kernel hands the writer's pages over instead of
    // first copying them into a cache of the file that nobody reads (the private file holds the
    // data), so the file is collected that much sooner before it is sent.
    info.direct_io = writes(info) ? 1 : 0;
    attach(info, {file, nullptr});
    return 0;
}

int PlayerFileSystem::openDecoded(const MountPath& path, fuse_file_info& info) {
    if (writes(info))
        return -EROFS;
    // Held through the whole upload and decode, so one decoding is made at a time.
    std::lock_guard creating(creating_);
    Media media;
    if (const int error = mediumOf(path, media))
        return error;
    const PlayerFile* recording =
        recordingFor(media[static_cast<std::size_t>(path.medium)], path.name);
    if (recording == nullptr)
        return -ENOENT;
    // Keyed by the recording's name, not the WAV name, so unlink of the recording drops its
    // decoding.
    const Key key{path.medium, recording->name};
    std::shared_ptr<DecodedFile> decoded;
    {
        std::lock_guard lock(tableMutex_);
        const auto found = decoded_.find(key);
        if (found != decoded_.end() && found->second->recordingSize == recording->size)
            decoded = found->second;
    }
    if (!decoded) {
        // The received recording lives only in this block; only the decoded file is kept.
        PrivateFile received(recording->name);
        decoded = std::make_shared<DecodedFile>(path.name);
        decoded->recordingSize = recording->size;
        if (!received.valid() || !decoded->data.valid())
            return -EIO;
        // Uploads the whole recording before decoding, so this open blocks until both end.
        int error = files_.upload(path.medium, recording->name, received.path());
        if (error == 0)
            error = files_.decode(received.path(), decoded->data.path());
        if (error != 0) {
            std::cerr << "tavroctl mount: cannot decode " << recording->name << ": "
                      << std::strerror(error) << std::endl;
            return -error;
        }
        if (!decoded->data.open(false))
            return -EIO;
        std::lock_guard lock(tableMutex_);
        decoded_[key] = decoded;
    }
    // The size the kernel saw before the decoding may be stale: reads go to the file itself.
    info.direct_io = 1;
    attach(info, {nullptr, decoded});
    return 0;
}

int PlayerFileSystem::create(const std::string& path, fuse_file_info& info) {
    const auto where = parseMountPath(path, options_.shownMedium);
    if (!where)
        return -ENOENT;
    if (where->kind == Kind::decodedFile)
        return -EROFS;
    if (where->kind != Kind::file)
        return -EPERM;
    // Both the name and the name it would be sent under with conversion must be accepted;
    // nameRefusal returns a positive errno or 0.
    int refused = nameRefusal(where->name);
    if (refused == 0)
        refused = nameRefusal(PlayerFiles::sentName(where->name, options_.convert));
    if (refused != 0)
        return -refused;
    // A created file always starts empty; when it is already open, open's truncating path empties
    // that file instead.
    info.flags |= O_TRUNC;
    if (openFile({where->medium, where->name}))
        return open(path, info);
    std::lock_guard creating(creating_);
    Media media;
    if (const int error = mediumOf(*where, media))
        return error;
    auto file = std::make_shared<OpenFile>(where->medium, where->name);
    // Replacing a listed file counts its space as room, as in open.
    if (const PlayerFile* listed = media[static_cast<std::size_t>(where->medium)].find(where->name))
        file->room = listed->size;
    if (!file->data.open(true))
        return -EIO;
    file->dirty = true;
    {
        std::lock_guard lock(tableMutex_);
        open_[file->key] = file;
        ++file->handles;
    }
    // Unlike open, no upload is started: the file begins empty and dirty, so it is sent on release
    // even if nothing is written.
    info.direct_io = 1;  // a handle that writes, as in open
    attach(info, {file, nullptr});
    return 0;
}

// Only uploaded files wait; created or truncated files and decoded files read at once. Returns a
// negated errno or 0.
int PlayerFileSystem::readable(fuse_file_info& info, std::size_t size, off_t offset) {
    const Handle& handle = handleOf(info);
    if (!handle.file || !handle.file->arrival)
        return 0;
    return -handle.file->arrival->waitFor(static_cast<std::uint64_t>(offset) + size);
}

int PlayerFileSystem::read(fuse_file_info& info, char* into, std::size_t size, off_t offset) {
    if (const int error = readable(info, size, offset))
        return error;
    const ssize_t got = ::pread(handleOf(info).descriptor(), into, size, offset);
    // The byte count read; short or 0 past the end of the private file.
    return got < 0 ? -errno : static_cast<int>(got);
}

// Returns a positive errno or 0. With 1000 bytes free and a room of 500, a write ending at byte
// 1500 passes and one ending at 1501 gets ENOSPC.
int PlayerFileSystem::limitFor(const OpenFile& file, std::uint64_t end) {
    // A WAV file under conversion is judged by its recording when it is sent.
    if (PlayerFiles::sentName(file.key.second, options_.convert) != file.key.second)
        return 0;
    if (end > kLargestSentFile)
        return EFBIG;
    Media media;
    if (const int error = files_.media(media))
        return error;
    if (end > media[static_cast<std::size_t>(file.key.first)].freeBytes + file.room)
        return ENOSPC;
    return 0;
}

int PlayerFileSystem::write(fuse_file_info& info, const char* from, std::size_t size,
                            off_t offset) {
    Handle& handle = handleOf(info);
    if (!handle.file)
        return -EBADF;
    OpenFile& file = *handle.file;
    std::lock_guard sending(file.sending);
    // A refusal sticks: every later write fails the same way until send reports it.
    if (file.refused != 0)
        return -file.refused;
    if (const int error = file.settled())
        return -error;
    // Judged by the write's end offset, not by the bytes written.
    if (const int refused = limitFor(file, static_cast<std::uint64_t>(offset) + size)) {
        // Nothing of a file that cannot be sent whole goes to the player.
        file.refused = refused;
        file.dirty = false;
        return -refused;
    }
    const ssize_t written = ::pwrite(file.descriptor(), from, size, offset);
    if (written < 0)
        return -errno;
    file.dirty = true;
    return static_cast<int>(written);
}

int PlayerFileSystem::truncate(const std::string& path, off_t size, fuse_file_info* info) {
    std::shared_ptr<OpenFile> file;
    std::optional<fuse_file_info> own;
    // A handle of a decoded file has no OpenFile, so its truncation is refused.
    if (info != nullptr && info->fh != 0) {
        file = handleOf(*info).file;
        if (!file)
            return -EROFS;
    } else {
        // A file that no handle holds: opened for the change and sent at once.
        own.emplace();
        // O_TRUNC for size 0 lets open skip the upload of content about to be discarded.
        own->flags = O_RDWR | (size == 0 ? O_TRUNC : 0);
        if (const int error = open(path, *own))
            return error;
        file = handleOf(*own).file;
    }
    int result = 0;
    {
        std::lock_guard sending(file->sending);
        if (const int error = file->settled()) {
            result = -error;
        } else if (const int refused = limitFor(*file, static_cast<std::uint64_t>(size))) {
            result = -refused;
        } else if (::ftruncate(file->descriptor(), size) != 0) {
            result = -errno;
        } else {
            file->dirty = true;
        }
    }
    // A handle opened here is flushed and released at once, so the change reaches the player now;
    // the flush's error is reported only when the truncation itself succeeded.
    if (own) {
        const int flushed = flush(*own);
        release(*own);
        if (result == 0)
            result = flushed;
    }
    return result;
}

// Called under file.sending. Returns a negated errno or 0.
int PlayerFileSystem::send(OpenFile& file) {
    if (file.refused != 0) {
        const int refused = file.refused;
        // A refusal is reported once and cleared, so a later flush after new writes can send
        // again.
        file.refused = 0;
        return -refused;
    }
    if (!file.dirty)
        return 0;
    // Cleared before the download, so a failed send is not repeated on release.
    file.dirty = false;
    const int error = files_.download(file.key.first, file.data.path(), options_.convert);
    if (error != 0) {
        std::cerr << "tavroctl mount: " << file.key.second
                  << " was not sent to the player: " << std::strerror(error) << std::endl;
        return -error;
    }
    // The sent size becomes the room for the file's next replacement.
    file.room = sizeOf(file.descriptor());
    return 0;
}

// Runs on each close of a descriptor, so close reports a failed send; decoded handles have nothing
// to send.
int PlayerFileSystem::flush(fuse_file_info& info) {
    Handle& handle = handleOf(info);
    if (!handle.file)
        return 0;
    std::lock_guard sending(handle.file->sending);
    return send(*handle.file);
}

int PlayerFileSystem::release(fuse_file_info& info) {
    // Takes ownership, so the Handle is deleted on every return.
    std::unique_ptr<Handle> handle(&handleOf(info));
    info.fh = 0;
    if (!handle->file)
        return 0;
    OpenFile& file = *handle->file;
    bool last = false;
    {
        std::lock_guard lock(tableMutex_);
        last = --file.handles == 0;
        const auto found = open_.find(file.key);
        // The entry is erased only when it is still this file: after an unlink, a new file may
        // already hold the key.
        if (last && found != open_.end() && found->second == handle->file)
            open_.erase(found);
    }
    if (last) {
        std::lock_guard sending(file.sending);
        // The last handle sends what is dirty; its error is not returned.
        send(file);
    }
    return 0;
}

int PlayerFileSystem::unlink(const std::string& path) {
    const auto where = parseMountPath(path, options_.shownMedium);
    if (!where)
        return -ENOENT;
    if (where->kind == Kind::decodedFile)
        return -EROFS;
    if (where->kind != Kind::file)
        return -EPERM;
    std::lock_guard creating(creating_);
    bool pending = false;
    if (const auto file = openFile({where->medium, where->name})) {
        // A file removed while open is gone, as on a disk: nothing of it is sent, and its
        // upload stops.
        file->uploader.request_stop();
        std::lock_guard sending(file->sending);
        file->dirty = false;
        file->refused = 0;
        std::lock_guard lock(tableMutex_);
        open_.erase(file->key);
        pending = true;
    }
    {
        std::lock_guard lock(tableMutex_);
        decoded_.erase({where->medium, where->name});
    }
    const int error = files_.remove(where->medium, where->name);
    // A file that was only open here, never sent, is already gone from the player: that counts as
    // deleted.
    if (error == ENOENT && pending)
        return 0;
    if (error != 0 && error != ENOENT)
        std::cerr << "tavroctl mount: cannot delete " << where->name << ": " << std::strerror(error)
                  << std::endl;
    return -error;
}

// Returns 0 or the negated errno getattr reports for the path.
int PlayerFileSystem::exists(const std::string& path) {
    struct stat attributes {};
    return getattr(path, attributes, nullptr);
}

int PlayerFileSystem::statfs(const std::string& path, struct statvfs& into) {
    const auto where = parseMountPath(path, options_.shownMedium);
    Media media;
    if (const int error = files_.media(media))
        return -error;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    for (int m = device::kFlash; m <= device::kMmc; ++m) {
        const MediumFiles& medium = media[static_cast<std::size_t>(m)];
        // A medium's path counts only that medium; the root or an unparsable path sums every
        // present medium, e.g. a flash of 64 MiB and an smc card of 32 MiB give 96 MiB.
        const bool counted = where && where->kind != Kind::root ? where->medium == m : true;
        if (counted && medium.present) {
            total += medium.totalBytes;
            free += medium.freeBytes;
        }
    }
    // Sizes are given in whole sectors; the rest of a partial sector is dropped.
    into = {};
    into.f_bsize = device::kSectorBytes;
    into.f_frsize = device::kSectorBytes;
    into.f_blocks = total / device::kSectorBytes;
    into.f_bfree = free / device::kSectorBytes;
    into.f_bavail = into.f_bfree;
    into.f_namemax = kLongestName;
    return 0;
}

const fuse_operations& PlayerFileSystem::operations() {
    // Built once, on first call, and shared by every mount call.
    static const fuse_operations table = [] {
        fuse_operations ops{};
        ops.init = [](fuse_conn_info* connection, fuse_config* config) -> void* {
            // Listings change under the mount (cards, other sizes after a send): no caching of
            // names or attributes; unlinking removes at once (there is no rename to hide with).
            config->entry_timeout = 0;
            config->attr_timeout = 0;
            config->negative_timeout = 0;
            config->hard_remove = 1;
            // With this capability the kernel passes O_TRUNC to open instead of a separate
            // truncate call, which open's truncating path handles.
            if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC)
                connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
            // 1 MiB writes and read-ahead, plus splicing where the kernel offers it.
            connection->max_write = kLargePiece;
            connection->want |=
                connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
            connection->max_readahead = kLargePiece;
            return fuse_get_context()->private_data;
        };
        ops.getattr = [](const char* path, struct stat* attributes, fuse_file_info* info) {
            return guarded(
                [&](PlayerFileSystem& fs) { return fs.getattr(path, *attributes, info); });
        };
        ops.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                         fuse_file_info*, fuse_readdir_flags) {
            return guarded([&](PlayerFileSystem& fs) { return fs.readdir(path, buffer, fill); });
        };
        ops.open = [](const char* path, fuse_file_info* info) {
            return guarded([&](PlayerFileSystem& fs) { return fs.open(path, *info); });
        };
        ops.create = [](const char* path, mode_t, fuse_file_info* info) {
            return guarded([&](PlayerFileSystem& fs) { return fs.create(path, *info); });
        };
        ops.read = [](const char*, char* into, std::size_t size, off_t offset,
                      fuse_file_info* info) {
            return guarded(
                [&](PlayerFileSystem& fs) { return fs.read(*info, into, size, offset); });
        };
        // Reads name the private file itself, so libfuse moves its pages to the kernel without
        // copying them through this process.
        ops.read_buf = [](const char*, fuse_bufvec** into, std::size_t size, off_t offset,
                          fuse_file_info* info) {
            // Waits as read does, then returns a buffer that names the private file's descriptor
            // at the offset instead of the bytes.
            if (const int error =
                    guarded([&](PlayerFileSystem& fs) { return fs.readable(*info, size, offset); }))
                return error;
            // libfuse frees the returned buffer vector, so it is taken from malloc.
            auto* pieces = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
            if (pieces == nullptr)
                return -ENOMEM;
            *pieces = FUSE_BUFVEC_INIT(size);
            pieces->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
            pieces->buf[0].fd = handleOf(*info).descriptor();
            pieces->buf[0].pos = offset;
            *into = pieces;
            return 0;
        };
        ops.write = [](const char*, const char* from, std::size_t size, off_t offset,
                       fuse_file_info* info) {
            return guarded(
                [&](PlayerFileSystem& fs) { return fs.write(*info, from, size, offset); });
        };
        ops.truncate = [](const char* path, off_t size, fuse_file_info* info) {
            return guarded([&](PlayerFileSystem& fs) { return fs.truncate(path, size, info); });
        };
        ops.flush = [](const char*, fuse_file_info* info) {
            return guarded([&](PlayerFileSystem& fs) { return fs.flush(*info); });
        };
        ops.release = [](const char*, fuse_file_info* info) {
            return guarded([&](PlayerFileSystem& fs) { return fs.release(*info); });
        };
        ops.unlink = [](const char* path) {
            return guarded([&](PlayerFileSystem& fs) { return fs.unlink(path); });
        };
        ops.statfs = [](const char* path, struct statvfs* into) {
            return guarded([&](PlayerFileSystem& fs) { return fs.statfs(path, *into); });
        };
        // Dates come from the player; setting them is accepted and changes nothing.
        ops.utimens = [](const char* path, const timespec*, fuse_file_info*) {
            // Answers as a stat would, so a missing file gets ENOENT.
            return guarded([&](PlayerFileSystem& fs) { return fs.exists(path); });
        };
        // The player keeps one folder of plain files: what it cannot hold is refused.
        ops.mkdir = [](const char*, mode_t) { return -EPERM; };
        ops.rmdir = [](const char*) { return -EPERM; };
        ops.mknod = [](const char*, mode_t, dev_t) { return -EPERM; };
        ops.rename = [](const char*, const char*, unsigned int) { return -EPERM; };
        ops.link = [](const char*, const char*) { return -EPERM; };
        ops.symlink = [](const char*, const char*) { return -EPERM; };
        ops.chmod = [](const char*, mode_t, fuse_file_info*) { return -EPERM; };
        ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return -EPERM; };
        // Extended attributes are not supported on any file.
        ops.setxattr = [](const char*, const char*, const char*, std::size_t, int) {
            return -ENOTSUP;
        };
        return ops;
    }();
    return table;
}

}  // namespace tavroctl::mount
