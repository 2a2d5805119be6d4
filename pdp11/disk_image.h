// Disk image files of the simulated PDP-11's drives, and the options that
// name them.
//
// An image holds the sectors of a whole medium in physical order (RL:
// cylinder, head, sector; RX: track, sector 1-26), each sector's bytes as
// they are on the medium (a word's low byte first).  Reads and writes go
// straight to the file, so nothing is lost when the program ends; a
// read-only drive never writes.
//
// Bad sectors (a drive option) make chosen sectors fail as a damaged medium
// does: a data CRC error (the data is read, the check fails) or a header
// that is never found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a bad sector fails.
enum class BadSectorKind : uint8_t { Crc, HeaderNotFound };

struct BadSector {
    uint16_t cylinder;  // RL: cylinder; RX: track
    uint8_t head;       // RL: head; RX: 0
    uint8_t sector;     // RL: 0-39; RX: 1-26
    BadSectorKind kind;
};

// One drive's options: its image (empty: no drive, or no medium), whether
// it is read-only, and its bad sectors.
struct DriveOptions {
    std::string file;
    bool read_only = false;
    std::vector<BadSector> bad;
};

// Parses a bad-sector list: entries separated by '+', each "C/H/S" (RL,
// with_head) or "T/S" (RX), optionally prefixed "crc:" (the default) or
// "hnf:" (header not found).  Values are decimal and checked against
// max_cylinder, heads and the sector range [first_sector, last_sector].
// False with *error set on anything else.
bool disk_parse_bad_list(const std::string& text, bool with_head, int max_cylinder,
                         int first_sector, int last_sector, std::vector<BadSector>* out,
                         std::string* error);

// The bad sector at that place, or nullptr.
const BadSector* disk_find_bad(const std::vector<BadSector>& bad, int cylinder, int head,
                               int sector);

// When a place on a spinning medium next passes under the head, from time
// t: the medium turns once in revolution_ns, and the place is at_ns after
// the index (the start of each revolution, revolutions counted from
// machine time 0).
inline uint64_t disk_sector_start(uint64_t t, uint64_t revolution_ns, uint64_t at_ns) {
    const uint64_t pos = t % revolution_ns;
    return at_ns >= pos ? t + (at_ns - pos) : t + (revolution_ns - pos) + at_ns;
}

// An open image file.  Failures of the host file after opening (a full
// disk) are reported once through the host's notices and the data is kept
// in the file as far as it went.
class DiskFile {
  public:
    DiskFile() = default;
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Opens path (read-write, or read-only when read_only); false with
    // *error set ("rx0: cannot open FILE: reason") when it cannot be opened.
    // The file is not checked for size here.
    bool open(const std::string& drive, const std::string& path, bool read_only,
              std::string* error);
    bool is_open() const { return fd_ >= 0; }
    bool read_only() const { return read_only_; }
    uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads or writes bytes at offset; parts beyond the file's end read as
    // zeros.  write refuses (false) on a read-only file.
    bool read(uint64_t offset, uint8_t* data, size_t bytes);
    bool write(uint64_t offset, const uint8_t* data, size_t bytes);
    // Makes the file `bytes` long, all zeros (a medium formatted anew).
    bool reformat(uint64_t bytes);

  private:
    void failed(const char* what);

    int fd_ = -1;
    bool read_only_ = false;
    bool reported_ = false;
    uint64_t size_ = 0;
    std::string drive_;
    std::string path_;
};
