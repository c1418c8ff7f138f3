#pragma once
// The archive of a backup, through libarchive (loaded when a backup or a restore first needs
// it): a POSIX (ustar) tar file that any tar lists and unpacks, compressed as its name says.
// Only tar, and only the compressions below, are read: nothing in an archive can make the
// reader run another program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

struct archive;

namespace krv {

enum class Compression { none, gzip, xz, zstd };

// By the archive's name: .tar.gz or .tgz gzip, .tar.xz or .txz xz, .tar.zst or .tzst zstd,
// anything else a plain tar.
Compression compression_for(const std::filesystem::path& archive);

// Writes an archive member by member onto a descriptor that stays the caller's. Each call
// returns false with why set once writing has failed (a full disk: why names it).
class ArchiveWriter {
public:
    ArchiveWriter() = default;
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    bool open(int fd, Compression compression, std::string& why);
    // A plain file of `size` bytes, which the writes that follow give.
    bool add(std::string_view name, std::uint64_t size, std::int64_t mtime, std::string& why);
    bool write(std::string_view bytes, std::string& why);
    // The end of the archive: its end marker and the compressor's last bytes.
    bool finish(std::string& why);

private:
    archive* archive_ = nullptr;
};

// Reads an archive (plain or compressed, whatever its name) member by member from a
// descriptor that stays the caller's.
class ArchiveReader {
public:
    ArchiveReader() = default;
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    bool open(int fd, std::string& why);
    // The next member's name and size: false at the end of the archive (ended() is then true),
    // or with why set when the archive is damaged there or the member is no plain file.
    bool next(std::string& name, std::uint64_t& size, std::string& why);
    // The member's bytes, handed to take in pieces; false with why set when they cannot be
    // read whole, or when take returns false.
    bool content(const std::function<bool(std::string_view)>& take, std::string& why);
    bool ended() const { return ended_; }

private:
    archive* archive_ = nullptr;
    int count_ = 0;
    bool ended_ = false;
};

}  // namespace krv
