// The RXV21 floppy disk controller (an RX211 on the Q-bus) of the simulated
// PDP-11 with two RX02 drives, at I/O page offset 17170, vector 264.
//
//   RX2CS (17170)  bit 0   GO: starts the function (write only; taken
//                          while DONE is set)
//                  bits 3-1 function: 0 fill buffer, 1 empty buffer,
//                          2 write sector, 3 read sector, 4 set media
//                          density, 5 read status, 6 write deleted data
//                          sector, 7 read error code
//                  bit 4   unit select (drive 0 or 1)
//                  bit 5   DONE (read only)
//                  bit 6   interrupt enable
//                  bit 7   TR, transfer request: RX2DB wants the next
//                          parameter (read only)
//                  bit 8   density of the function: 1 double (RX02 media),
//                          0 single (RX01 media)
//                  bit 11  RX02: always 1, an RX211/RXV21 system
//                  bits 13-12 bus address bits 17-16 of a DMA transfer
//                  bit 14  INIT: initialises the controller (write only)
//                  bit 15  ERROR (read only)
//   RX2DB (17172)  written: the parameters a function asks for with TR,
//                  in order: word count and bus address (fill, empty),
//                  sector and track (read, write, write deleted), the key
//                  word 111 (set media density), the bus address (read
//                  error code).  Read after DONE: RX2ES,
//                  bit 0 CRC error, bit 2 initialise done, bit 4 density
//                  error, bit 5 density of the selected drive's medium,
//                  bit 6 deleted data mark of the sector read, bit 7 the
//                  selected drive is ready, bit 8 the unit of the last
//                  function, bit 10 word count overflow, bit 11
//                  non-existent memory on a DMA transfer.
//
// Read error code puts four words into memory: the definitive error code
// (low byte) and the last word count (high byte); the current tracks of
// drives 0 and 1; the track and sector of the last access; the density of
// the command (bit 7), of drive 0's medium (bit 6), of drive 1's (bit 4),
// the unit (bit 0), and RX2ES's low byte in the high byte.
//
// Timing on the machine clock from the drive's mechanics: 360 rpm, 26
// sectors a track, a step per track and the head settle time after the
// last step.  A sector is read or written when it passes under the head.
// TR comes back a short time after each parameter.  When DONE sets with the
// interrupt enable set, or the enable is set while DONE is set, it
// requests an interrupt.
//
// A drive without an image has no medium (its door is open): not ready,
// and a read or write finds no sector.  A read-only drive refuses writes
// and set media density with ERROR (no definitive error code).  An image
// without track 0 reads that track as zeros and refuses writes to it.
// The deleted data marks live while the machine runs; the image cannot
// keep them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdp11/disk_dma.h"
#include "pdp11/disk_image.h"
#include "pdp11/qbus_irq.h"

class Rxv21 {
  public:
    enum : int { RX2CS = 0, RX2DB = 1 };
    static constexpr uint16_t CS_GO = 01, CS_FUNCTION = 016, CS_UNIT = 020, CS_DONE = 040,
                              CS_IE = 0100, CS_TR = 0200, CS_DENSITY = 0400, CS_RX02 = 04000,
                              CS_EXT_ADDRESS = 030000, CS_INIT = 040000, CS_ERROR = 0100000;
    static constexpr uint16_t ES_CRC = 01, ES_INIT_DONE = 04, ES_DENSITY_ERROR = 020,
                              ES_DRIVE_DENSITY = 040, ES_DELETED = 0100, ES_READY = 0200,
                              ES_UNIT = 0400, ES_WORD_COUNT = 02000, ES_NXM = 04000;
    enum Function : int {
        FILL = 0,
        EMPTY = 1,
        WRITE = 2,
        READ = 3,
        SET_DENSITY = 4,
        STATUS = 5,
        WRITE_DELETED = 6,
        ERROR_CODE = 7
    };
    static constexpr int TRACKS = 77, SECTORS = 26;
    // Whole images, and images without track 0, of both densities.
    static constexpr uint64_t IMAGE_DOUBLE = uint64_t(TRACKS) * SECTORS * 256;
    static constexpr uint64_t IMAGE_SINGLE = uint64_t(TRACKS) * SECTORS * 128;
    static constexpr uint64_t TRACK_DOUBLE = SECTORS * 256, TRACK_SINGLE = SECTORS * 128;

    // Mechanics: a revolution at 360 rpm, a step, the head settle time.
    static constexpr uint64_t REVOLUTION_NS = 166666667;
    static constexpr uint64_t STEP_NS = 6000000;
    static constexpr uint64_t SETTLE_NS = 25000000;
    // The controller's own time: TR back after a parameter, a DMA word, a
    // command that touches no medium.
    static constexpr uint64_t TR_NS = 2000;
    static constexpr uint64_t DMA_WORD_NS = 2000;
    static constexpr uint64_t COMMAND_NS = 20000;

    // regs: the two words of register storage.
    Rxv21(uint16_t* regs, QbusInterrupts* irq, int source, DiskDma* dma);

    // Opens the drives' images; false with *error set on a missing file or
    // one of no RX size.  *notice gets a line to tell the user (an image
    // without track 0), else stays empty.
    bool attach(int unit, const DriveOptions& options, std::string* error, std::string* notice);

    // Machine time of the next thing due, UINT64_MAX when idle.
    uint64_t next_event_ns() const { return due_ns_; }
    // Lets what is due by now_ns happen.
    void catch_up(uint64_t now_ns);

    // After a write of `data` to register `reg` (the writable bits are
    // already stored; old_value: the register before; lanes as the bus
    // wrote them, 1 low byte, 2 high byte).
    void after_write(int reg, uint16_t old_value, uint16_t data, uint8_t lanes, uint64_t now_ns);
    // Bus init: the controller initialises (DONE again when it is through).
    void bus_init(uint64_t now_ns);

  private:
    enum class Step : uint8_t {
        Idle,       // DONE
        WantParam,  // TR set, waiting for the program's word
        ParamGap,   // a word taken; TR back at due_ns_
        Executing,  // the function runs; done at due_ns_
        Initialising
    };
    struct Drive {
        DiskFile file;
        bool present = false;
        bool double_density = true;
        bool no_track0 = false;  // the image starts at track 1
        std::vector<BadSector> bad;
        int track = 0;
        std::vector<uint8_t> deleted;  // a deleted data mark per sector
    };

    int function() const { return (regs_[RX2CS] & CS_FUNCTION) >> 1; }
    int unit() const { return (regs_[RX2CS] & CS_UNIT) ? 1 : 0; }
    bool density_bit() const { return regs_[RX2CS] & CS_DENSITY; }
    uint32_t bus_address() const {
        return uint32_t((regs_[RX2CS] & CS_EXT_ADDRESS) >> 12) << 16 | (address_ & 0177776);
    }
    int params_wanted() const;
    void start(uint64_t now_ns);
    void take_param(uint16_t value, uint64_t now_ns);
    // TR for the next parameter, or the function itself when it has them all.
    void next_param(uint64_t now_ns);
    void execute(uint64_t now_ns);
    // At the end of the function's time: its data moved, DONE.
    void complete();
    void finish();
    void finish_error(uint8_t code, uint16_t es_bits);
    void set_done(bool done);
    void publish();
    uint16_t status() const;
    // When the sector comes under the head of a drive on its track from t.
    static uint64_t sector_start(uint64_t t, int sector);
    uint64_t seek_time(Drive& d, int track) const;
    // The sector's place in the image, or -1 when the image does not hold it.
    int64_t image_offset(const Drive& d, int track, int sector) const;
    void do_sector_read();
    void do_sector_write(bool deleted);
    void do_set_density();

    uint16_t* regs_;
    QbusInterrupts* irq_;
    int source_;
    DiskDma* dma_;
    Drive drives_[2];

    Step step_ = Step::Idle;
    uint64_t due_ns_ = UINT64_MAX;
    int param_index_ = 0;
    uint16_t word_count_ = 0;
    uint16_t address_ = 0;
    uint16_t sector_ = 0;
    uint16_t track_ = 0;
    uint16_t key_ = 0;
    uint16_t es_ = 0;         // RX2ES bits other than the drive's ready and density
    uint8_t error_code_ = 0;  // definitive error code of the last function
    bool error_ = false;      // ERROR of RX2CS
    bool command_double_ = true;
    uint8_t pending_code_ = 0;  // the error the running function ends with
    uint16_t pending_es_ = 0;
    uint8_t buffer_[256] = {};
};
