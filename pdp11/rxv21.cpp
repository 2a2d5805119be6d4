/*
 * Runs a floppy controller with two drives and one sector buffer as a state machine on simulated
 * time. A command write enters start(), which collects the function's parameter words one at a
 * time with a gap before each. execute() then works out how long the function takes and with which
 * error it ends. The function's memory and image traffic happens in complete(), once catch_up()
 * finds that time reached. Both registers show values derived from step_, error_ and the selected
 * drive, so a change to these needs a publish() after it.
 */
#include "pdp11/rxv21.h"

#include <algorithm>
#include <cstring>

namespace {

// Definitive error codes (read error code, low byte of the first word).
constexpr uint8_t ERR_TRACK_RANGE = 0040;  // a track above 76 was asked for
constexpr uint8_t ERR_NO_SECTOR = 0070;    // the sector's header not found in two revolutions
constexpr uint8_t ERR_DATA_CRC = 0200;     // CRC error on the sector's data
constexpr uint8_t ERR_WORD_COUNT = 0230;   // word count beyond the sector
constexpr uint8_t ERR_DENSITY = 0240;      // the medium has the other density
constexpr uint8_t ERR_KEY = 0250;          // set media density without its key word
constexpr uint16_t DENSITY_KEY = 0111;     // the key word of set media density ('I')
constexpr uint16_t CS_STORED =
    Rxv21::CS_FUNCTION | Rxv21::CS_UNIT | Rxv21::CS_IE | Rxv21::CS_DENSITY | Rxv21::CS_EXT_ADDRESS;

uint64_t sector_ns() {
    return Rxv21::REVOLUTION_NS / Rxv21::SECTORS;
}

}  // namespace

Rxv21::Rxv21(uint16_t* regs, QbusInterrupts* irq, int source, DiskDma* dma)
    : regs_(regs), irq_(irq), source_(source), dma_(dma) {
    // Power-up ends with the initialisation done: drive 0 on track 1 (it
    // read sector 1 there), drive 1 on track 0.
    regs_[RX2CS] = 0;
    drives_[0].track = 1;
    es_ = ES_INIT_DONE;
    // The command register was just cleared, so the interrupt enable is off and finish() shows
    // done without raising an interrupt.
    finish();
}

// An empty file name returns true and leaves the drive absent. The image size alone decides the
// density and whether track 0 is included; another size is refused before present is set.
bool Rxv21::attach(int unit, const DriveOptions& options, std::string* error, std::string* notice) {
    Drive& d = drives_[unit & 1];
    const std::string name = "rx" + std::to_string(unit & 1);
    if (options.file.empty()) return true;
    if (!d.file.open(name, options.file, options.read_only, error)) return false;
    const uint64_t size = d.file.size();
    if (size == IMAGE_DOUBLE || size == IMAGE_DOUBLE - TRACK_DOUBLE) {
        d.double_density = true;
    } else if (size == IMAGE_SINGLE || size == IMAGE_SINGLE - TRACK_SINGLE) {
        d.double_density = false;
    } else {
        if (error)
            *error = name + ": " + options.file + " is " + std::to_string(size) +
                     " bytes; an RX02 image has " + std::to_string(IMAGE_DOUBLE) + " (" +
                     std::to_string(IMAGE_DOUBLE - TRACK_DOUBLE) +
                     " without track 0), an RX01 image " + std::to_string(IMAGE_SINGLE) + " (" +
                     std::to_string(IMAGE_SINGLE - TRACK_SINGLE) + ")";
        return false;
    }
    d.no_track0 = size == IMAGE_DOUBLE - TRACK_DOUBLE || size == IMAGE_SINGLE - TRACK_SINGLE;
    if (d.no_track0 && notice)
        *notice = name + ": " + options.file + " has no track 0 (" + std::to_string(size) +
                  " bytes): track 0 reads as zeros and is not written";
    d.present = true;
    d.bad = options.bad;
    d.deleted.assign(size_t(TRACKS) * SECTORS, 0);
    if (unit == 0) {
        // What the initialisation at power-up read: track 1, sector 1.
        const int64_t at = image_offset(d, 1, 1);
        // image_offset() needs double_density and no_track0, both set above. In an image without
        // track 0 this sector lies at offset 0.
        d.file.read(uint64_t(at), buffer_, d.double_density ? 256 : 128);
    }
    publish();
    return true;
}

// ---- registers --------------------------------------------------------------------

uint16_t Rxv21::status() const {
    const Drive& d = drives_[unit()];
    uint16_t s = es_;
    if (unit()) s |= ES_UNIT;
    if (d.present) s |= ES_READY;
    if (d.present && d.double_density) s |= ES_DRIVE_DENSITY;
    return s;
}

// Done shows in Step::Idle and TR in Step::WantParam, so neither is set in the gap before a
// parameter or during execution. A written CS_GO is not among the stored bits and drops out here.
void Rxv21::publish() {
    const bool done = step_ == Step::Idle;
    regs_[RX2CS] = uint16_t((regs_[RX2CS] & CS_STORED) | CS_RX02 | (done ? CS_DONE : 0) |
                            (step_ == Step::WantParam ? CS_TR : 0) | (error_ ? CS_ERROR : 0));
    regs_[RX2DB] = status();
}

// Going busy withdraws a pending request. Becoming done raises one if interrupts are enabled at
// that moment, whatever the enable was at the start.
void Rxv21::set_done(bool done) {
    if (!done) {
        irq_->clear(source_);
        return;
    }
    if (regs_[RX2CS] & CS_IE) irq_->raise(source_);
}

void Rxv21::finish() {
    step_ = Step::Idle;
    due_ns_ = UINT64_MAX;
    publish();
    set_done(true);
}

// The code is kept for a later ERROR_CODE function; some callers pass 0 and leave the status bits
// to tell the cause. es_bits are added to es_, so ES_DELETED from a read survives a CRC error on
// the same sector.
void Rxv21::finish_error(uint8_t code, uint16_t es_bits) {
    error_ = true;
    error_code_ = code;
    es_ = uint16_t(es_ | es_bits);
    finish();
}

void Rxv21::after_write(int reg, uint16_t old_value, uint16_t data, uint8_t lanes,
                        uint64_t now_ns) {
    // Brings step_ up to now_ns, so a parameter is accepted if its gap has run out by now. This
    // can publish the status over RX2DB, which is why the parameter below comes from data and not
    // from the register.
    catch_up(now_ns);
    if (reg == RX2CS) {
        if ((lanes & 2) && (data & CS_INIT)) {
            regs_[RX2CS] = 0;
            irq_->clear(source_);
            bus_init(now_ns);
            return;
        }
        // Busy, the controller keeps its function, unit and density; the
        // interrupt enable may change at any time.
        if (step_ != Step::Idle)
            regs_[RX2CS] = uint16_t((old_value & ~CS_IE) | (regs_[RX2CS] & CS_IE));
        const bool ie_was = old_value & CS_IE, ie_now = regs_[RX2CS] & CS_IE;
        // Returning here skips the interrupt logic below: setting the enable together with CS_GO
        // gives a request at the end of the function, not one for the idle state before it.
        if ((lanes & 1) && (data & CS_GO) && step_ == Step::Idle) {
            start(now_ns);
            return;
        }
        publish();
        if (ie_now && !ie_was && step_ == Step::Idle) irq_->raise(source_);
        if (!ie_now) irq_->clear(source_);
        return;
    }
    // RX2DB: a parameter when TR asks for one; the register then shows the
    // status again.
    if (step_ == Step::WantParam) {
        take_param(data, now_ns);
        return;
    }
    publish();
}

// The drives keep their old track values until catch_up() ends the initialisation, so a second
// init in between works out its time from the same positions. The enable is cleared, so the end
// raises no interrupt unless it is set again meanwhile.
void Rxv21::bus_init(uint64_t now_ns) {
    regs_[RX2CS] = 0;
    irq_->clear(source_);
    error_ = false;
    es_ = 0;
    // Both heads go home, then drive 0 steps to track 1 and reads sector 1.
    uint64_t home = 0;
    // The heads move together, so the longer way counts: from tracks 10 and 3, home is 10 *
    // STEP_NS + SETTLE_NS.
    for (Drive& d : drives_)
        home = std::max(home, d.track ? uint64_t(d.track) * STEP_NS + SETTLE_NS : 0);
    const uint64_t t = now_ns + home + STEP_NS + SETTLE_NS;
    step_ = Step::Initialising;
    due_ns_ = sector_start(t, 1) + sector_ns();
    publish();
}

// ---- functions --------------------------------------------------------------------

int Rxv21::params_wanted() const {
    switch (function()) {
        case FILL:
        case EMPTY:
        case READ:
        case WRITE:
        case WRITE_DELETED:
            return 2;
        case SET_DENSITY:
        case ERROR_CODE:
            return 1;
        default:
            return 0;
    }
}

void Rxv21::start(uint64_t now_ns) {
    set_done(false);
    error_ = false;
    // ERROR_CODE reports on the function before it, so that function's code and status bits must
    // outlive this start.
    if (function() != ERROR_CODE) {
        error_code_ = 0;
        es_ = 0;
    }
    // Captured once; the word limit, the density check and the byte counts of this function use
    // this copy.
    command_double_ = density_bit();
    param_index_ = 0;
    next_param(now_ns);
}

// Called by start() and again after each word taken. With two words wanted it arms the gap twice,
// and the third call, with param_index_ at 2, executes.
void Rxv21::next_param(uint64_t now_ns) {
    if (param_index_ < params_wanted()) {
        // TR comes back a little after the command or the word before.
        step_ = Step::ParamGap;
        due_ns_ = now_ns + TR_NS;
        publish();
        return;
    }
    execute(now_ns);
}

// param_index_ fixes the order: word count then address, or sector then track. The values stay in
// their members afterwards, where ERROR_CODE finds the word count, track and sector to report.
void Rxv21::take_param(uint16_t value, uint64_t now_ns) {
    const int f = function();
    const int i = param_index_++;
    if (f == FILL || f == EMPTY) {
        (i == 0 ? word_count_ : address_) = value;
    } else if (f == SET_DENSITY) {
        key_ = value;
    } else if (f == ERROR_CODE) {
        address_ = value;
    } else {
        (i == 0 ? sector_ : track_) = value;
    }
    next_param(now_ns);
}

// Sector 1 lies at the start of the revolution, sector 3 two sector lengths on. The sector must be
// at least 1, or the unsigned cast wraps.
uint64_t Rxv21::sector_start(uint64_t t, int sector) {
    return disk_sector_start(t, REVOLUTION_NS, uint64_t(sector - 1) * REVOLUTION_NS / SECTORS);
}

// Also moves the head: d.track changes at once, before the returned time has passed, so a second
// call for the same track gives 0. From track 5 to 2 takes 3 * STEP_NS + SETTLE_NS.
uint64_t Rxv21::seek_time(Drive& d, int track) const {
    const int steps = track > d.track ? track - d.track : d.track - track;
    d.track = track;
    return steps ? uint64_t(steps) * STEP_NS + SETTLE_NS : 0;
}

// Track 1, sector 1 has index SECTORS in a full image and 0 in one without track 0. The result -1
// means the image lacks the track; test for it before casting to unsigned.
int64_t Rxv21::image_offset(const Drive& d, int track, int sector) const {
    const int64_t size = d.double_density ? 256 : 128;
    int64_t index = int64_t(track) * SECTORS + (sector - 1);
    if (d.no_track0) {
        if (track == 0) return -1;
        index -= SECTORS;
    }
    return index * size;
}

void Rxv21::execute(uint64_t now_ns) {
    step_ = Step::Executing;
    publish();
    Drive& d = drives_[unit()];
    const int f = function();
    uint64_t took = COMMAND_NS;
    pending_code_ = 0;
    pending_es_ = 0;
    switch (f) {
        case FILL:
        case EMPTY:
            // This limit also bounds the indexing in complete(): with 128 words, the last one ends
            // in byte 255 of its 256-byte array.
            if (word_count_ > (command_double_ ? 128 : 64)) {
                pending_code_ = ERR_WORD_COUNT;
                pending_es_ = ES_WORD_COUNT;
            } else {
                took += word_count_ * DMA_WORD_NS;
            }
            break;
        case READ:
        case WRITE:
        case WRITE_DELETED: {
            // Upper bits are dropped before the range checks: a sector word of 041 means sector 1,
            // a track word of 0401 track 1.
            const int track = track_ & 0377, sector = sector_ & 037;
            if (track >= TRACKS) {
                pending_code_ = ERR_TRACK_RANGE;
                break;
            }
            if (!d.present) {
                // No medium: no index, no header, two revolutions' wait.
                took = 2 * REVOLUTION_NS;
                pending_code_ = ERR_NO_SECTOR;
                break;
            }
            // The head moves before density and header are checked, so those errors still leave it
            // on the new track; a track out of range does not move it.
            const uint64_t t = now_ns + seek_time(d, track);
            if (d.double_density != command_double_) {
                // The first header read tells the density.
                took = sector_start(t, 1) + sector_ns() - now_ns;
                pending_code_ = ERR_DENSITY;
                pending_es_ = ES_DENSITY_ERROR;
                break;
            }
            const BadSector* bad = disk_find_bad(d.bad, track, 0, sector);
            if (sector < 1 || sector > SECTORS ||
                (bad && bad->kind == BadSectorKind::HeaderNotFound)) {
                took = t - now_ns + 2 * REVOLUTION_NS;
                pending_code_ = ERR_NO_SECTOR;
                break;
            }
            took = sector_start(t, sector) + sector_ns() - now_ns;
            break;
        }
        case SET_DENSITY:
            if (key_ != DENSITY_KEY) {
                pending_code_ = ERR_KEY;
            } else if (!d.present) {
                took = 2 * REVOLUTION_NS;
                pending_code_ = ERR_NO_SECTOR;
            } else {
                // Every track written anew, one revolution each, stepping in.
                took = seek_time(d, 0) + uint64_t(TRACKS) * REVOLUTION_NS +
                       uint64_t(TRACKS - 1) * STEP_NS + SETTLE_NS;
                // Replaces the track 0 that seek_time() stored, since formatting ends on the last
                // track.
                d.track = TRACKS - 1;
            }
            break;
        case ERROR_CODE:
            took += 4 * DMA_WORD_NS;
            break;
        default:
            break;
    }
    due_ns_ = now_ns + took;
}

// Every branch leaves due_ns_ at UINT64_MAX, directly or through finish(), and that ends the loop.
void Rxv21::catch_up(uint64_t now_ns) {
    while (due_ns_ <= now_ns) {
        switch (step_) {
            case Step::ParamGap:
                step_ = Step::WantParam;
                due_ns_ = UINT64_MAX;
                publish();
                break;
            case Step::Initialising:
                for (Drive& d : drives_)
                    d.track = 0;
                drives_[0].track = 1;
                if (drives_[0].present) {
                    const int64_t at = image_offset(drives_[0], 1, 1);
                    drives_[0].file.read(uint64_t(at), buffer_,
                                         drives_[0].double_density ? 256 : 128);
                }
                es_ = ES_INIT_DONE;
                error_code_ = 0;
                finish();
                break;
            case Step::Executing:
                complete();
                break;
            default:
                due_ns_ = UINT64_MAX;
                break;
        }
    }
}

void Rxv21::complete() {
    // An error foreseen by execute() ends the function before memory, buffer or image is touched.
    if (pending_code_) {
        finish_error(pending_code_, pending_es_);
        return;
    }
    Drive& d = drives_[unit()];
    const size_t sector_bytes = command_double_ ? 256 : 128;
    switch (function()) {
        case FILL: {
            // Gathering the words here first leaves buffer_ as it was if an address fails. In
            // single density 128 bytes are copied, and the upper half of buffer_ keeps its old
            // contents.
            uint8_t data[256] = {};
            for (uint32_t i = 0; i < word_count_; ++i) {
                uint16_t w = 0;
                if (!dma_->dma_read((bus_address() + 2 * i) & 0777776, &w)) {
                    finish_error(0, ES_NXM);
                    return;
                }
                data[2 * i] = uint8_t(w);
                data[2 * i + 1] = uint8_t(w >> 8);
            }
            // The rest of the sector's buffer is zero.
            std::memcpy(buffer_, data, sector_bytes);
            break;
        }
        case EMPTY:
            for (uint32_t i = 0; i < word_count_; ++i) {
                const uint16_t w = uint16_t(buffer_[2 * i] | buffer_[2 * i + 1] << 8);
                // The mask keeps addresses even and within 18 bits, so the one after 0777776 is 0.
                // Words before a failing address have already reached memory.
                if (!dma_->dma_write((bus_address() + 2 * i) & 0777776, w)) {
                    finish_error(0, ES_NXM);
                    return;
                }
            }
            break;
        case READ: {
            const int track = track_ & 0377, sector = sector_ & 037;
            const int64_t at = image_offset(d, track, sector);
            if (at < 0)
                std::memset(buffer_, 0, sector_bytes);
            else
                d.file.read(uint64_t(at), buffer_, sector_bytes);
            if (d.deleted[size_t(track * SECTORS + sector - 1)]) es_ |= ES_DELETED;
            const BadSector* bad = disk_find_bad(d.bad, track, 0, sector);
            if (bad && bad->kind == BadSectorKind::Crc) {
                // The sector's data is in buffer_ by now, so EMPTY can still fetch it after the
                // CRC error.
                finish_error(ERR_DATA_CRC, ES_CRC);
                return;
            }
            break;
        }
        case WRITE:
        case WRITE_DELETED: {
            const int track = track_ & 0377, sector = sector_ & 037;
            const int64_t at = image_offset(d, track, sector);
            // Track 0 of an image without it gives -1 and is refused before the cast. On failure
            // the sector's deleted mark stays as it was.
            if (at < 0 || !d.file.write(uint64_t(at), buffer_, sector_bytes)) {
                finish_error(0, 0);
                return;
            }
            d.deleted[size_t(track * SECTORS + sector - 1)] = function() == WRITE_DELETED;
            break;
        }
        case SET_DENSITY:
            // Density, track 0 and the deleted marks change after reformat() succeeds, so a
            // failure leaves them as they were.
            if (!d.file.reformat(command_double_ ? IMAGE_DOUBLE : IMAGE_SINGLE)) {
                finish_error(0, 0);
                return;
            }
            d.double_density = command_double_;
            d.no_track0 = false;
            std::fill(d.deleted.begin(), d.deleted.end(), 0);
            break;
        case ERROR_CODE: {
            // Each word packs two bytes, the low one first. In the fourth, a double density
            // command on unit 0 with double density media in both drives gives a low byte of 0200
            // + 0100 + 020 = 0320.
            const uint16_t words[4] = {
                uint16_t(error_code_ | (word_count_ & 0377) << 8),
                uint16_t((drives_[0].track & 0377) | (drives_[1].track & 0377) << 8),
                uint16_t((track_ & 0377) | (sector_ & 0377) << 8),
                uint16_t((command_double_ ? 0200 : 0) |
                         (drives_[0].present && drives_[0].double_density ? 0100 : 0) |
                         (drives_[1].present && drives_[1].double_density ? 020 : 0) | unit() |
                         (status() & 0377) << 8)};
            for (uint32_t i = 0; i < 4; ++i) {
                if (!dma_->dma_write((bus_address() + 2 * i) & 0777776, words[i])) {
                    finish_error(0, ES_NXM);
                    return;
                }
            }
            break;
        }
        default:
            break;
    }
    finish();
}
