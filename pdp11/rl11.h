// The RLV12 disk controller (an RL11 with the bus address extension of
// 22-bit Q-bus machines) of the simulated PDP-11 with up to four RL01 or
// RL02 drives, at I/O page offset 14400, vector 160.
//
//   CS  (14400)  bit 0   DRDY: the selected drive is ready (read only)
//                bits 3-1 function: 0 no operation (maintenance), 1 write
//                        check, 2 get status, 3 seek, 4 read header, 5
//                        write data, 6 read data, 7 read data without
//                        header check
//                bits 5-4 bus address bits 17-16 (also BAE bits 1-0)
//                bit 6   interrupt enable
//                bit 7   CRDY: the controller is ready; written 0, the
//                        function starts
//                bits 9-8 drive select
//                bits 13-10 error: 10 OPI (operation incomplete), 11 data
//                        CRC or write check error (with 10: header CRC),
//                        12 data late (with 10: header not found), 13
//                        non-existent memory
//                bit 14  DE, drive error; bit 15 CE, composite error
//   BA  (14402)  bus address bits 15-1
//   DA  (14404)  read and write: cylinder (bits 15-7), head (6), sector
//                (5-0); seek: the cylinder difference (15-7), head (4),
//                direction (2, 1 towards higher cylinders), 1 in bit 0;
//                get status: 1 in bits 0 and 1, 3 resets the drive's
//                errors
//   MP  (14406)  written: the two's complement word count; after get
//                status the drive's status word; after read header the
//                header's three words, one each read (cylinder, head and
//                sector; zero; the header's CRC)
//   BAE (14410)  bus address bits 21-16
//
// The drive status word (get status): bits 2-0 state (5, heads locked on
// a cylinder), 3 brushes home, 4 heads out, 5 cover open, 6 the head
// selected, 7 drive type (1 RL02), 8 drive select error, 9 volume check
// (from power-up until a get status with reset), 10 write gate error (a
// write to a write-locked drive), 13 write lock.  DE is set while the
// status has an error (bits 8, 10-12, 14, 15).
//
// Data transfers start at the sector of DA on the cylinder and head the
// drive is on (read data and write data check the header against DA
// first), go on sector after sector as they pass under the heads and end
// when the word count reaches zero; BA, DA and MP are left after the last
// word.  A transfer that runs past the last sector of the track ends with
// header not found; a partly written sector is filled with zeros.
//
// Timing on the machine clock from the drive's mechanics: 2400 rpm, 40
// sectors a track; a seek takes from the one-track time to the full-stroke
// time, in proportion to the distance.  The controller is ready again a
// short time after a seek is sent (the drive is not ready until the heads
// are there); a function for a drive still seeking waits for it.  When
// CRDY sets with the interrupt enable set, or the enable is set while CRDY
// is set, it requests an interrupt.
//
// A drive without an image is absent: not ready, and every function for
// it ends with OPI.  A read-only drive is write-locked.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pdp11/disk_dma.h"
#include "pdp11/disk_image.h"
#include "pdp11/qbus_irq.h"

class Rl11 {
  public:
    enum : int { CS = 0, BA = 1, DA = 2, MP = 3, BAE = 4 };
    static constexpr uint16_t CS_DRDY = 01, CS_FUNCTION = 016, CS_BA1617 = 060, CS_IE = 0100,
                              CS_CRDY = 0200, CS_DRIVE = 01400, CS_OPI = 02000, CS_DCRC = 04000,
                              CS_DLT = 010000, CS_HNF = CS_DLT | CS_OPI, CS_HCRC = CS_DCRC | CS_OPI,
                              CS_NXM = 020000, CS_DE = 040000, CS_CE = 0100000;
    static constexpr uint16_t ST_SEEK = 04, ST_LOCK_ON = 05, ST_BRUSHES_HOME = 010,
                              ST_HEADS_OUT = 020, ST_HEAD = 0100, ST_RL02 = 0200,
                              ST_VOLUME_CHECK = 01000, ST_WRITE_GATE = 02000,
                              ST_WRITE_LOCK = 020000;
    enum Function : int {
        NOP = 0,
        WRITE_CHECK = 1,
        GET_STATUS = 2,
        SEEK = 3,
        READ_HEADER = 4,
        WRITE = 5,
        READ = 6,
        READ_NO_HEADER = 7
    };
    static constexpr int SECTORS = 40, HEADS = 2, SECTOR_WORDS = 128;
    static constexpr uint64_t RL01_IMAGE = 256ull * HEADS * SECTORS * 256;
    static constexpr uint64_t RL02_IMAGE = 2 * RL01_IMAGE;

    // Mechanics: a revolution at 2400 rpm; seeks of one track and of the
    // whole stroke.
    static constexpr uint64_t REVOLUTION_NS = 25000000;
    static constexpr uint64_t SEEK_ONE_NS = 15000000;
    static constexpr uint64_t SEEK_FULL_NS = 100000000;
    // The controller's own time for a function that moves no data, and
    // the time it looks for a header before it gives up (two revolutions).
    static constexpr uint64_t COMMAND_NS = 20000;
    static constexpr uint64_t HEADER_SEARCH_NS = 2 * REVOLUTION_NS;

    // regs: the five words of register storage.
    Rl11(uint16_t* regs, QbusInterrupts* irq, int source, DiskDma* dma);

    // Opens a drive's image; false with *error set on a missing file or
    // one of neither RL size.
    bool attach(int unit, const DriveOptions& options, std::string* error);

    uint64_t next_event_ns() const;
    void catch_up(uint64_t now_ns);

    // After the processor read register `reg` (the value already taken).
    void after_read(int reg);
    // After a write of `data` to `reg` (writable bits already stored).
    void after_write(int reg, uint16_t old_value, uint16_t data, uint8_t lanes, uint64_t now_ns);
    // Bus init: the controller ready, nothing pending; the drives keep
    // their heads where they are.
    void bus_init(uint64_t now_ns);

  private:
    struct Drive {
        DiskFile file;
        bool present = false;
        bool rl02 = false;
        std::vector<BadSector> bad;
        int cylinder = 0;
        int head = 0;
        uint64_t ready_ns = 0;  // the heads are on their cylinder from then
        bool volume_check = true;
        bool write_gate_error = false;
        int cylinders() const { return rl02 ? 512 : 256; }
    };

    int function() const { return (regs_[CS] & CS_FUNCTION) >> 1; }
    int unit() const { return (regs_[CS] & CS_DRIVE) >> 8; }
    uint16_t drive_status(const Drive& d, uint64_t now_ns) const;
    void publish(uint64_t now_ns);
    void start(uint64_t now_ns);
    void complete(uint64_t at_ns);
    // The data of a transfer that has reached its end: memory and image.
    void transfer(Drive& d, int f);
    uint64_t seek_ns(const Drive& d, int distance) const;
    static uint64_t sector_start(uint64_t t, int sector);
    uint64_t image_offset(int cylinder, int head, int sector) const {
        return ((uint64_t(cylinder) * HEADS + uint64_t(head)) * SECTORS + uint64_t(sector)) * 256;
    }
    uint32_t bus_address() const {
        return uint32_t(regs_[BAE] & 077) << 16 | (regs_[BA] & 0177776);
    }
    void set_bus_address(uint32_t a);

    uint16_t* regs_;
    QbusInterrupts* irq_;
    int source_;
    DiskDma* dma_;
    Drive drives_[4];

    bool ready_ = true;              // CRDY
    uint64_t due_ns_ = UINT64_MAX;   // the running function ends then
    uint64_t drdy_ns_ = UINT64_MAX;  // the selected drive gets ready then
    uint16_t errors_ = 0;            // CS bits 13-10
    // What the running function does at its end, worked out at its start.
    int sectors_ = 0;               // sectors transferred
    int header_sector_ = 0;         // the header read header finds
    uint16_t end_error_ = 0;        // the error it ends with
    std::deque<uint16_t> mp_next_;  // the words MP shows next
};
