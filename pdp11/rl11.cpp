/*
 * Models an RL disk controller as register values plus deadlines: a function's outcome is worked
 * out when it starts and its data moves in one go when it ends. A write to CS that clears CRDY
 * runs start, which fixes the sector count, the closing error and the end time; catch_up later
 * calls complete, which does the transfer, merges the errors and raises the interrupt. The
 * selected drive and function are read back from CS throughout, so those bits must hold still
 * while a function runs. Every status bit in CS is rebuilt by publish, which therefore has to
 * follow each change of state.
 */
#include "pdp11/rl11.h"

#include <algorithm>

namespace {

// The bits of CS that keep what was written; publish derives the others from the controller and
// drive state.
constexpr uint16_t CS_STORED = Rl11::CS_FUNCTION | Rl11::CS_BA1617 | Rl11::CS_IE | Rl11::CS_DRIVE;
constexpr uint16_t CS_ERRORS = 036000;  // bits 13-10
constexpr uint16_t DA_SEEK_HIGHER = 04, DA_SEEK_HEAD = 020, DA_STATUS_RESET = 010;
constexpr uint64_t SECTOR_NS = Rl11::REVOLUTION_NS / Rl11::SECTORS;

// The CRC of a header: CRC-16 (x^16 + x^15 + x^2 + 1) of its two words,
// low byte first.
uint16_t header_crc(uint16_t w1, uint16_t w2) {
    // The shift runs towards bit 0, so 0xA001 is the polynomial 0x8005 with its bits reversed.
    const uint8_t bytes[4] = {uint8_t(w1), uint8_t(w1 >> 8), uint8_t(w2), uint8_t(w2 >> 8)};
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = uint16_t((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

}  // namespace

// bus_init clears the request line, so irq must be usable here; a source of -1 from a full table
// is ignored by the bus, and the controller then simply never interrupts.
Rl11::Rl11(uint16_t* regs, QbusInterrupts* irq, int source, DiskDma* dma)
    : regs_(regs), irq_(irq), source_(source), dma_(dma) {
    bus_init(0);
}

// An empty file name succeeds and leaves the drive absent. The drive is marked present only after
// the size and the bad-sector cylinders pass, so a refused image never answers the controller.
bool Rl11::attach(int unit, const DriveOptions& options, std::string* error) {
    Drive& d = drives_[unit & 3];
    const std::string name = "rl" + std::to_string(unit & 3);
    if (options.file.empty()) return true;
    if (!d.file.open(name, options.file, options.read_only, error)) return false;
    const uint64_t size = d.file.size();
    if (size != RL01_IMAGE && size != RL02_IMAGE) {
        if (error)
            *error = name + ": " + options.file + " is " + std::to_string(size) +
                     " bytes; an RL01 image has " + std::to_string(RL01_IMAGE) +
                     ", an RL02 image " + std::to_string(RL02_IMAGE);
        return false;
    }
    d.rl02 = size == RL02_IMAGE;
    for (const BadSector& b : options.bad) {
        if (b.cylinder >= d.cylinders()) {
            if (error)
                *error = name + ": bad sector on cylinder " + std::to_string(b.cylinder) +
                         ", beyond the " + (d.rl02 ? "RL02" : "RL01") + "'s last (" +
                         std::to_string(d.cylinders() - 1) + ")";
            return false;
        }
    }
    d.present = true;
    d.bad = options.bad;
    publish(0);
    return true;
}

// ---- registers --------------------------------------------------------------------

uint16_t Rl11::drive_status(const Drive& d, uint64_t now_ns) const {
    if (!d.present) return 0;
    const bool on_cylinder = now_ns >= d.ready_ns;
    return uint16_t(
        (on_cylinder ? ST_LOCK_ON : ST_SEEK) | ST_BRUSHES_HOME | ST_HEADS_OUT |
        (d.head ? ST_HEAD : 0) | (d.rl02 ? ST_RL02 : 0) | (d.volume_check ? ST_VOLUME_CHECK : 0) |
        (d.write_gate_error ? ST_WRITE_GATE : 0) | (d.file.read_only() ? ST_WRITE_LOCK : 0));
}

// Rebuilds CS from stored bits and current state, then copies address bits 16-17 from CS bits 4-5
// into BAE bits 0-1. If the selected drive is still seeking, its arrival is armed as an event so
// that DRDY appears on time; selecting another drive re-arms it for that one.
void Rl11::publish(uint64_t now_ns) {
    const Drive& d = drives_[unit()];
    const bool drive_error = d.present && d.write_gate_error;
    const bool drive_ready = d.present && now_ns >= d.ready_ns;
    drdy_ns_ = d.present && !drive_ready ? d.ready_ns : UINT64_MAX;
    uint16_t cs = uint16_t((regs_[CS] & CS_STORED) | (ready_ ? CS_CRDY : 0) | errors_ |
                           (drive_error ? CS_DE : 0) | (drive_ready ? CS_DRDY : 0));
    if (cs & (CS_ERRORS | CS_DE)) cs |= CS_CE;
    regs_[CS] = cs;
    regs_[BAE] = uint16_t((regs_[BAE] & 074) | ((cs & CS_BA1617) >> 4));
}

uint64_t Rl11::next_event_ns() const {
    return std::min(due_ns_, drdy_ns_);
}

// Handles events in time order, each at its own time rather than at now_ns. The loop ends because
// complete disarms due_ns_ and publish at the arrival time disarms drdy_ns_. On a tie the function
// completes first.
void Rl11::catch_up(uint64_t now_ns) {
    for (;;) {
        const uint64_t next = next_event_ns();
        if (next > now_ns) return;
        if (due_ns_ <= drdy_ns_)
            complete(due_ns_);
        else
            publish(drdy_ns_);
    }
}

// The read has already returned the current MP word, so the next queued one moves up. After a
// header read, three reads give the address word, zero and the CRC; further reads repeat the CRC.
void Rl11::after_read(int reg) {
    if (reg != MP || mp_next_.empty()) return;
    regs_[MP] = mp_next_.front();
    mp_next_.pop_front();
}

void Rl11::after_write(int reg, uint16_t old_value, uint16_t data, uint8_t lanes, uint64_t now_ns) {
    catch_up(now_ns);
    switch (reg) {
        case CS: {
            // Changing the function, drive or address bits now would make complete finish a
            // different command from the one started.
            if (!ready_) {
                // Busy: only the interrupt enable changes.
                regs_[CS] = uint16_t((old_value & ~CS_IE) | (regs_[CS] & CS_IE));
                if (!(regs_[CS] & CS_IE)) irq_->clear(source_);
                publish(now_ns);
                return;
            }
            if ((lanes & 1) && !(data & CS_CRDY)) {
                publish(now_ns);
                start(now_ns);
                return;
            }
            // With the controller idle, turning the interrupt enable on requests an interrupt at
            // once; rewriting it while already set does not raise another.
            publish(now_ns);
            const bool ie_was = old_value & CS_IE, ie_now = regs_[CS] & CS_IE;
            if (ie_now && !ie_was) irq_->raise(source_);
            if (!ie_now) irq_->clear(source_);
            return;
        }
        case BAE:
            regs_[CS] = uint16_t((regs_[CS] & ~CS_BA1617) | (regs_[BAE] & 3) << 4);
            publish(now_ns);
            return;
        case MP:
            // A new word count discards header words still queued, which a later read would
            // otherwise put in its place.
            mp_next_.clear();
            return;
        default:
            return;
    }
}

// Abandons a function under way without moving data, since transfers happen only in complete. Head
// positions and a seek's arrival time stay as they are.
void Rl11::bus_init(uint64_t now_ns) {
    for (int r = CS; r <= BAE; ++r)
        regs_[r] = 0;
    ready_ = true;
    due_ns_ = UINT64_MAX;
    errors_ = 0;
    mp_next_.clear();
    irq_->clear(source_);
    publish(now_ns);
}

// ---- functions --------------------------------------------------------------------

uint64_t Rl11::seek_ns(const Drive& d, int distance) const {
    if (distance == 0) return 0;
    const uint64_t span = uint64_t(d.cylinders() - 2);
    return SEEK_ONE_NS + (SEEK_FULL_NS - SEEK_ONE_NS) * uint64_t(distance - 1) / span;
}

uint64_t Rl11::sector_start(uint64_t t, int sector) {
    return disk_sector_start(t, REVOLUTION_NS, uint64_t(sector) * SECTOR_NS);
}

void Rl11::start(uint64_t now_ns) {
    ready_ = false;
    errors_ = 0;
    end_error_ = 0;
    sectors_ = 0;
    irq_->clear(source_);
    Drive& d = drives_[unit()];
    const int f = function();
    const uint16_t da = regs_[DA];
    due_ns_ = now_ns + COMMAND_NS;
    if (f != NOP && !d.present) {
        // No drive answers: the function never completes.
        end_error_ = CS_OPI;
        publish(now_ns);
        return;
    }
    // A function that needs the heads waits for a seek under way.
    const uint64_t t0 = std::max(now_ns, d.ready_ns);
    switch (f) {
        case SEEK: {
            const int distance = da >> 7;
            const int target =
                std::clamp((da & DA_SEEK_HIGHER) ? d.cylinder + distance : d.cylinder - distance, 0,
                           d.cylinders() - 1);
            // The new position is recorded at once and ready_ns carries the travel time. The
            // command itself ends after COMMAND_NS, leaving the controller free for another drive
            // meanwhile.
            d.ready_ns =
                t0 + seek_ns(d, target > d.cylinder ? target - d.cylinder : d.cylinder - target);
            d.cylinder = target;
            d.head = (da & DA_SEEK_HEAD) ? 1 : 0;
            break;
        }
        case READ_HEADER: {
            // The next header to pass under the heads.
            const uint64_t pos = t0 % REVOLUTION_NS;
            // Rounds up to the next sector boundary: just past the start of sector 3 gives 4,
            // exactly on it gives 3, and inside the last sector wraps to 0.
            header_sector_ = int((pos + SECTOR_NS - 1) / SECTOR_NS) % SECTORS;
            due_ns_ = sector_start(t0, header_sector_) + COMMAND_NS;
            break;
        }
        case WRITE_CHECK:
        case WRITE:
        case READ:
        case READ_NO_HEADER: {
            const int cylinder = da >> 7, head = (da >> 6) & 1, sector = da & 077;
            const bool check_header = f != READ_NO_HEADER;
            // Nothing is transferred, as sectors_ is still 0. The drive error stays up until a
            // GET_STATUS with the reset bit.
            if (f == WRITE && d.file.read_only()) {
                d.write_gate_error = true;
                break;
            }
            if (sector >= SECTORS || (check_header && (cylinder != d.cylinder || head != d.head))) {
                end_error_ = CS_HNF;
                due_ns_ = t0 + HEADER_SEARCH_NS;
                break;
            }
            // MP holds the negated word count, and 0 means 65536 words. For example, 0177400 is
            // 256 words, or two sectors of 128.
            const uint32_t words = regs_[MP] ? 0200000u - regs_[MP] : 0200000u;
            int wanted = int((words + SECTOR_WORDS - 1) / SECTOR_WORDS);
            // A transfer cannot run on to the next track: three sectors from sector 38 of 40 move
            // two, then end with header not found.
            if (sector + wanted > SECTORS) {
                wanted = SECTORS - sector;
                end_error_ = CS_HNF;
            }
            sectors_ = wanted;
            // The first relevant bad sector cuts the transfer short and replaces any end-of-track
            // error. A missing header stops before its sector (k moved), a CRC error after it (k +
            // 1 moved), so the faulty data still reaches memory.
            for (int k = 0; k < wanted; ++k) {
                const BadSector* b = disk_find_bad(d.bad, d.cylinder, d.head, sector + k);
                if (!b) continue;
                if (b->kind == BadSectorKind::HeaderNotFound && check_header) {
                    sectors_ = k;
                    end_error_ = CS_HNF;
                    break;
                }
                if (b->kind == BadSectorKind::Crc && f != WRITE) {
                    sectors_ = k + 1;
                    end_error_ = CS_DCRC;
                    break;
                }
            }
            due_ns_ = sector_start(t0, sector) + uint64_t(sectors_) * SECTOR_NS +
                      (end_error_ == CS_HNF ? HEADER_SEARCH_NS : 0);
            break;
        }
        default:
            break;
    }
    publish(now_ns);
}

void Rl11::set_bus_address(uint32_t a) {
    regs_[BA] = uint16_t(a & 0177776);
    regs_[BAE] = uint16_t((a >> 16) & 077);
    regs_[CS] = uint16_t((regs_[CS] & ~CS_BA1617) | ((a >> 16) & 3) << 4);
}

void Rl11::complete(uint64_t at_ns) {
    Drive& d = drives_[unit()];
    const int f = function();
    // Disarmed first, or catch_up would complete the same function again.
    due_ns_ = UINT64_MAX;
    if (d.present) {
        switch (f) {
            case GET_STATUS:
                if (regs_[DA] & DA_STATUS_RESET) {
                    d.volume_check = false;
                    d.write_gate_error = false;
                }
                regs_[MP] = drive_status(d, at_ns);
                mp_next_.clear();
                break;
            case READ_HEADER: {
                const BadSector* b = disk_find_bad(d.bad, d.cylinder, d.head, header_sector_);
                if (b && b->kind == BadSectorKind::HeaderNotFound) {
                    errors_ |= CS_HCRC;
                    break;
                }
                const uint16_t w1 = uint16_t(d.cylinder << 7 | d.head << 6 | header_sector_);
                regs_[MP] = w1;
                mp_next_ = {0, header_crc(w1, 0)};
                break;
            }
            case WRITE_CHECK:
            case WRITE:
            case READ:
            case READ_NO_HEADER:
                transfer(d, f);
                break;
            default:
                break;
        }
    }
    errors_ |= end_error_;
    ready_ = true;
    // CRDY must show in CS before the interrupt is requested, so ready_ and errors_ are settled
    // ahead of this.
    publish(at_ns);
    if (regs_[CS] & CS_IE) irq_->raise(source_);
}

void Rl11::transfer(Drive& d, int f) {
    const int first = regs_[DA] & 077;
    uint32_t words = regs_[MP] ? 0200000u - regs_[MP] : 0200000u;
    uint32_t address = bus_address();
    uint32_t moved = 0;
    int done_sectors = 0;
    bool nxm = false;
    for (int k = 0; k < sectors_ && words > 0 && !nxm; ++k) {
        const uint64_t at = image_offset(d.cylinder, d.head, first + k);
        uint8_t data[256] = {};
        const uint32_t n = std::min<uint32_t>(words, SECTOR_WORDS);
        if (f == WRITE) {
            for (uint32_t i = 0; i < n; ++i) {
                uint16_t w = 0;
                if (!dma_->dma_read(address, &w)) {
                    nxm = true;
                    break;
                }
                data[2 * i] = uint8_t(w);
                data[2 * i + 1] = uint8_t(w >> 8);
                address += 2;
                ++moved;
                --words;
            }
            // The sector as far as it got, the rest zeros.
            d.file.write(at, data, sizeof data);
        } else {
            d.file.read(at, data, sizeof data);
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t disk = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
                uint16_t mem = 0;
                const bool ok = f == WRITE_CHECK ? dma_->dma_read(address, &mem)
                                                 : dma_->dma_write(address, disk);
                if (!ok) {
                    nxm = true;
                    break;
                }
                // A mismatch is only recorded; the comparison goes on to the end of the count.
                if (f == WRITE_CHECK && mem != disk) errors_ |= CS_DCRC;
                address += 2;
                ++moved;
                --words;
            }
        }
        ++done_sectors;
    }
    if (nxm) {
        errors_ |= CS_NXM;
        // Memory ran out before the sector that was to fail, so the error planned by start is
        // dropped.
        end_error_ = 0;
    }
    set_bus_address(address);
    // Only the sector field advances. Ending on the last sector leaves 40, which a following
    // transfer reports as header not found unless DA is rewritten.
    regs_[DA] = uint16_t((regs_[DA] & ~077) | ((first + done_sectors) & 077));
    // Counts up towards zero: 0177400 plus 256 words moved wraps to 0, while a short transfer
    // leaves the negated remainder.
    regs_[MP] = uint16_t(regs_[MP] + moved);
}
