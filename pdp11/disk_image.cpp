/*
 * Turns bad-sector option text into a list that can be searched by place, and gives drives
 * byte-level access to an image file. Parsing checks every entry against the ranges the caller
 * passes. A DiskFile holds one descriptor from a successful open until its destructor; reads,
 * writes and reformatting return false without it. The cached size_ decides where reads stop and
 * zeros begin, so writes and reformatting keep it current. Host I/O errors go through failed(),
 * which relies on errno still being set by the failing call.
 */
#include "pdp11/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/report.h"

namespace {

// A decimal number of at most max, all of text.
bool parse_decimal(const std::string& text, int max, int* out) {
    // Six digits at most keep v within 999999, so the sum cannot overflow an int before it is
    // compared with max.
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

}  // namespace

bool disk_parse_bad_list(const std::string& text, bool with_head, int max_cylinder,
                         int first_sector, int last_sector, std::vector<BadSector>* out,
                         std::string* error) {
    // Collected aside, so a bad entry leaves *out as it was.
    std::vector<BadSector> list;
    size_t pos = 0;
    // After the last entry pos becomes size + 1, which ends the loop. Empty entries are skipped,
    // so empty text gives an empty list and succeeds.
    while (pos <= text.size()) {
        size_t plus = text.find('+', pos);
        if (plus == std::string::npos) plus = text.size();
        std::string entry = text.substr(pos, plus - pos);
        pos = plus + 1;
        if (entry.empty()) continue;
        BadSector b{0, 0, 0, BadSectorKind::Crc};
        if (entry.rfind("crc:", 0) == 0) {
            entry = entry.substr(4);
        } else if (entry.rfind("hnf:", 0) == 0) {
            b.kind = BadSectorKind::HeaderNotFound;
            entry = entry.substr(4);
        }
        std::vector<std::string> parts;
        size_t p = 0;
        for (;;) {
            size_t slash = entry.find('/', p);
            parts.push_back(
                entry.substr(p, slash == std::string::npos ? std::string::npos : slash - p));
            if (slash == std::string::npos) break;
            p = slash + 1;
        }
        int c = 0, h = 0, s = 0;
        // The count is tested first, so the indexing below stays in range. With a head,
        // "hnf:5/1/7" has lost its prefix and splits into 5, 1 and 7; without one, back() is
        // parts[1].
        bool ok = parts.size() == (with_head ? 3u : 2u) &&
                  parse_decimal(parts[0], max_cylinder, &c) &&
                  (!with_head || parse_decimal(parts[1], 1, &h)) &&
                  parse_decimal(parts.back(), last_sector, &s) && s >= first_sector;
        if (!ok) {
            if (error) {
                *error = "bad sector '" + entry + "': " +
                         (with_head ? "[crc:|hnf:]CYLINDER/HEAD/SECTOR (0-" +
                                          std::to_string(max_cylinder) + "/0-1/" +
                                          std::to_string(first_sector) + "-" +
                                          std::to_string(last_sector) + ")"
                                    : "[crc:|hnf:]TRACK/SECTOR (0-" + std::to_string(max_cylinder) +
                                          "/" + std::to_string(first_sector) + "-" +
                                          std::to_string(last_sector) + ")") +
                         ", entries joined by '+'";
            }
            return false;
        }
        b.cylinder = uint16_t(c);
        b.head = uint8_t(h);
        b.sector = uint8_t(s);
        list.push_back(b);
    }
    *out = list;
    return true;
}

// The result points into the caller's vector and lasts only as long as that element stays in
// place. Of duplicate entries the first decides the kind.
const BadSector* disk_find_bad(const std::vector<BadSector>& bad, int cylinder, int head,
                               int sector) {
    for (const BadSector& b : bad)
        if (b.cylinder == cylinder && b.head == head && b.sector == sector) return &b;
    return nullptr;
}

DiskFile::~DiskFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool DiskFile::open(const std::string& drive, const std::string& path, bool read_only,
                    std::string* error) {
    drive_ = drive;
    path_ = path;
    read_only_ = read_only;
    fd_ = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    struct stat st {};
    // Opening a directory read-only succeeds, so the file type has to be checked on the
    // descriptor.
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        errno = EINVAL;
        if (error) *error = drive + ": " + path + " is not a regular file";
        return false;
    }
    if (fd_ < 0) {
        if (error) *error = drive + ": cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    size_ = uint64_t(st.st_size);
    return true;
}

void DiskFile::failed(const char* what) {
    if (reported_) return;
    reported_ = true;
    const std::string text =
        drive_ + ": " + what + " " + path_ + " failed: " + std::strerror(errno);
    host_notice(text.c_str());
}

bool DiskFile::read(uint64_t offset, uint8_t* data, size_t bytes) {
    // Cleared first, so whatever the file does not supply reads as zeros: with size_ 1000, 256
    // bytes at offset 896 give 104 from the file and 152 zeros.
    std::memset(data, 0, bytes);
    if (fd_ < 0) return false;
    size_t done = 0;
    while (done < bytes && offset + done < size_) {
        const ssize_t n = ::pread(fd_, data + done, bytes - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) failed("reading");
            // End of file before size_ still counts as success, the rest staying zero; only a host
            // error returns false.
            return n == 0;
        }
        done += size_t(n);
    }
    return true;
}

bool DiskFile::write(uint64_t offset, const uint8_t* data, size_t bytes) {
    if (fd_ < 0 || read_only_) return false;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd_, data + done, bytes - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed("writing");
            return false;
        }
        done += size_t(n);
    }
    // A write beyond the end extends the file, and any gap before it reads as zeros.
    if (offset + bytes > size_) size_ = offset + bytes;
    return true;
}

bool DiskFile::reformat(uint64_t bytes) {
    if (fd_ < 0 || read_only_) return false;
    // Cutting to zero first discards the old contents; growing the file again then fills it with
    // zeros.
    if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, off_t(bytes)) != 0) {
        failed("formatting");
        return false;
    }
    size_ = bytes;
    return true;
}
