// Disk images through the console: the host side of the transfer program's
// disk driver part (data/xdisk.lst).  kelmo loads the driver with write
// frames below the transfer program, runs it with go frames, and moves the
// sectors it reads or writes over the line with read and write frames.
//
// Drives are named as RT-11 does: DL0-DL3 on the RL11/RLV12 at 174400
// (RL01 or RL02, told by the drive's status), DY0/DY1 an RX02 (double
// density) and DX0/DX1 an RX01 disk (single density) on the RX211/RXV21 at
// 177170.  Images hold whole media with the sectors in physical order:
// cylinder, head, sector for an RL; track, sector 1-26 for an RX.
#pragma once

#include <cstdint>
#include <string>

#include "console/xfer_image.h"

// The driver part as the build takes it from its listing.
enum : int {
    XDISK_LABEL_DKDRV,
    XDISK_LABEL_DKUNIT,
    XDISK_LABEL_DKDA,
    XDISK_LABEL_DKBA,
    XDISK_LABEL_DKWC,
    XDISK_LABEL_DKN,
    XDISK_LABEL_DKMP,
    XDISK_LABEL_DKLIST,
    XDISK_LABEL_DKST,
    XDISK_LABEL_DKEND,
    XDISK_LABEL_COUNT
};
extern const XferListedWord xdisk_listed_words[];
extern const size_t xdisk_listed_count;
extern const uint32_t xdisk_listed_labels[XDISK_LABEL_COUNT];

enum XdiskKind : uint8_t { XDISK_RL, XDISK_RX02, XDISK_RX01 };

// A drive named on the command line.
struct XdiskDrive {
    XdiskKind kind;
    uint8_t unit;
    char name[4];  // "DL0"
};

// "DL0".."DL3", "DY0", "DY1", "DX0", "DX1" (either case).
bool xdisk_parse_drive(const char* text, XdiskDrive* out);

// The size in bytes of a whole image: an RX by its kind, an RL by
// cylinders (256 an RL01, 512 an RL02).
uint32_t xdisk_image_bytes(XdiskKind kind, uint32_t rl_cylinders);

// What a disk command came to; also kelmo's exit status after one.
enum XdiskResult : int16_t {
    XDISK_OK = 0,
    XDISK_FAILED = 1,      // nothing usable: no controller, drive, medium; a refused write
    XDISK_INCOMPLETE = 3,  // the image or the write is whole but for the sectors listed
    XDISK_STOPPED = 4,     // ESC, or the line gave out: FILE.part is kept for --resume
};

// Reads the whole drive into file (FILE.part until it is whole, with its
// progress in FILE.part.progress; resume goes on from there).  Sectors
// that still fail after the retries are zeros in the image and listed in
// FILE.bad.
int16_t xdisk_read(const XdiskDrive& drive, const char* file, bool resume);

// Writes file to the drive.  Once the drive and the image are found fit,
// ask (when given; null for --yes) is asked the question and a false
// answer writes nothing.  Every track is checked on the PDP-11 after it is
// written.
using XdiskAsk = bool (*)(const char* question);
int16_t xdisk_write(const XdiskDrive& drive, const char* file, XdiskAsk ask);

// Retries taken (a controller error or a block that read differently) by
// the last command, and the sectors that stayed bad.
uint32_t xdisk_retries();
uint32_t xdisk_bad_sectors();

// Tests: only the first n tracks are read or written (0: all of them).
void xdisk_limit_tracks(uint32_t n);

void xdisk_reset();
