// The host side of the transfer program's disk driver part.
#include "console/xdisk.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/odt_ops.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/terminal.h"
#include "console/xfer.h"
#include "console/xfer_codec.h"

namespace {

constexpr uint16_t RL_CSR = 0174400;
constexpr uint16_t RX_CSR = 0177170;
constexpr int RETRIES = 4;                // tries of a failing track or sector after the first
constexpr uint32_t CALL_WAIT_MS = 20000;  // the longest a driver call takes: its polls' bound
constexpr uint16_t LOW_LIMIT = 01000;     // the driver and its buffers stay above the vectors

// The driver's functions (data/xdisk.mac).
enum : uint16_t { RX_READ = 0, RX_WRITE = 1, RX_STATUS = 2, RX_START = 3, RX_WAIT = 4 };
enum : uint16_t {
    RL_READ = 0,
    RL_WRITE = 1,
    RL_STATUS = 2,
    RL_WRITE_CHECK = 3,
    RL_START = 4,
    RL_WAIT = 5
};
constexpr uint16_t RX_ES_DENSITY = 040, RX_ES_READY = 0200;
constexpr uint16_t RL_MP_STATE = 07, RL_MP_LOCK_ON = 05, RL_MP_RL02 = 0200,
                   RL_MP_WRITE_LOCK = 020000;
constexpr uint16_t ERROR_BIT = 0100000;

uint32_t retries = 0;
uint32_t bad_count = 0;
uint32_t track_limit = 0;  // tests: only this many tracks (0: all)

// The geometry of the drive being worked on, in tracks of sectors.
struct Geometry {
    uint32_t tracks;        // RL: cylinders * 2 (head 0 then 1); RX: 77
    uint32_t sectors;       // a track
    uint32_t sector_words;  // 128 (RL, RX02) or 64 (RX01)
    uint32_t cylinders;     // RL
};

// Where the driver and its two track buffers went, and what was there.
struct Placement {
    uint16_t low;               // the lowest address used
    uint16_t driver;            // DKDRV
    uint16_t buf_a;             // the track moved
    uint16_t buf_b;             // a track read back to check a write
    std::vector<uint16_t> old;  // the words of [low, the transfer program) as found
};

uint16_t label(int l) {
    return uint16_t(xdisk_listed_labels[l] - xdisk_listed_labels[XDISK_LABEL_DKDRV]);
}

void say(const char* text) {
    win_print_line(term_win, text);
}

// A message that ends the command: in the window and on the status row.
void tell(const char* text) {
    say(text);
    progress_line(text);
}

Geometry geometry(XdiskKind kind, uint32_t cylinders) {
    Geometry g = kind == XDISK_RL ? Geometry{cylinders * 2, 40, 128, cylinders}
                                  : Geometry{77, 26, kind == XDISK_RX02 ? 128u : 64u, 0};
    return g;
}

// The driver's words, laid out from DKDRV.
std::vector<uint16_t> driver_words() {
    std::vector<uint16_t> words((label(XDISK_LABEL_DKEND) + 1) / 2, 0);
    uint32_t address = xdisk_listed_labels[XDISK_LABEL_DKDRV];
    for (size_t i = 0; i < xdisk_listed_count; ++i) {
        const XferListedWord& w = xdisk_listed_words[i];
        if (w.has_address) address = w.address;
        const uint32_t at = (address - xdisk_listed_labels[XDISK_LABEL_DKDRV]) / 2;
        if (at < words.size()) words[at] = w.value;
        address += 2;
    }
    return words;
}

// Whether the controller's first register answers through ODT (a register
// that is not there would trap the transfer program).  ODT takes physical
// addresses: the I/O page is at the top of the address space kelmo knows.
OdtResult controller_there(uint16_t csr) {
    const uint32_t iopage = (OptionFlags & OPT_16BIT)   ? 0160000
                            : (OptionFlags & OPT_18BIT) ? 0760000
                                                        : 017760000;
    uint16_t w = 0;
    OdtResult why = ODT_DONE;
    if (odt_read_block(&w, 2, iopage + (csr - 0160000u), &why) == 2) return ODT_DONE;
    return why == ODT_DONE ? ODT_NO_ANSWER : why;
}

struct Session {
    XdiskDrive drive;
    Geometry g{};
    Placement p;
    uint16_t csr = 0;
    bool loaded = false;
    bool full_list = false;  // RX: DKLIST holds every sector of a track in rotation order
};

int16_t set_block(Session* s, int first_label, const uint16_t* words, uint32_t n) {
    return xfer_write(uint16_t(s->p.driver + label(first_label)), words, n, nullptr);
}

int16_t call(Session* s, bool rl, uint16_t fn, uint16_t* result) {
    return xfer_call(uint16_t(s->p.driver + (rl ? 2 : 0)), fn, CALL_WAIT_MS, result);
}

// Loads the transfer program and the driver below it; the words the driver
// and its buffers cover are read first.
int16_t load(Session* s) {
    const uint16_t base = xfer_place();
    if (base == 0) return XFER_REFUSED;
    const uint32_t track_bytes = s->g.sectors * s->g.sector_words * 2;
    const uint32_t driver_bytes = (label(XDISK_LABEL_DKEND) + 1u) & ~1u;
    if (base < LOW_LIMIT + driver_bytes + 2 * track_bytes) return XFER_REFUSED;
    s->p.driver = uint16_t(base - driver_bytes);
    s->p.buf_a = uint16_t(s->p.driver - track_bytes);
    s->p.buf_b = uint16_t(s->p.buf_a - track_bytes);
    s->p.low = s->p.buf_b;
    int16_t r = xfer_begin(base);
    if (r != XFER_OK) return r;
    s->p.old.assign((base - s->p.low) / 2, 0);
    progress_line("disk: keeping the words the driver and its buffers cover");
    r = xfer_read(s->p.low, s->p.old.data(), uint32_t(s->p.old.size()), nullptr);
    if (r != XFER_OK) return r;
    s->loaded = true;
    const std::vector<uint16_t> words = driver_words();
    r = xfer_write(s->p.driver, words.data(), uint32_t(words.size()), nullptr);
    if (r != XFER_OK) return r;
    const uint16_t unit =
        uint16_t(s->drive.kind == XDISK_RL
                     ? s->drive.unit << 8
                     : (s->drive.unit << 4) | (s->drive.kind == XDISK_RX02 ? 0400 : 0));
    return set_block(s, XDISK_LABEL_DKUNIT, &unit, 1);
}

// Puts back what the driver covered and ends the transfer program.
int16_t unload(Session* s) {
    int16_t r = XFER_OK;
    if (s->loaded && xfer_running())
        r = xfer_write(s->p.low, s->p.old.data(), uint32_t(s->p.old.size()), nullptr);
    const int16_t e = xfer_end();
    return r != XFER_OK ? r : e;
}

// The drive's status: its kind, ready, write-protected.  *why: a message
// when it cannot be used.
bool drive_status(Session* s, uint32_t* rl_cylinders, bool* write_locked, char* why, size_t n) {
    uint16_t result = 0;
    *write_locked = false;
    if (s->drive.kind == XDISK_RL) {
        if (call(s, true, RL_STATUS, &result) != XFER_OK) {
            std::snprintf(why, n, "no answer from the disk driver");
            return false;
        }
        uint16_t mp = 0;
        if (xfer_read(uint16_t(s->p.driver + label(XDISK_LABEL_DKMP)), &mp, 1, nullptr) !=
            XFER_OK) {
            std::snprintf(why, n, "no answer from the transfer program");
            return false;
        }
        if ((result & ERROR_BIT) || (mp & RL_MP_STATE) != RL_MP_LOCK_ON) {
            std::snprintf(why, n,
                          "%s: no drive ready (RLCS %06o, drive status %06o): is it there, "
                          "spun up and on line?",
                          s->drive.name, result, mp);
            return false;
        }
        *rl_cylinders = (mp & RL_MP_RL02) ? 512 : 256;
        *write_locked = (mp & RL_MP_WRITE_LOCK) != 0;
        return true;
    }
    if (call(s, false, RX_STATUS, &result) != XFER_OK) {
        std::snprintf(why, n, "no answer from the disk driver");
        return false;
    }
    if (!(result & RX_ES_READY)) {
        std::snprintf(why, n, "%s: not ready (RX2ES %06o): no disk in the drive, or its door open",
                      s->drive.name, result);
        return false;
    }
    const bool double_density = (result & RX_ES_DENSITY) != 0;
    if (double_density != (s->drive.kind == XDISK_RX02)) {
        std::snprintf(why, n, "%s: the disk is %s density; name the drive %s%c", s->drive.name,
                      double_density ? "double (RX02)" : "single (RX01)",
                      double_density ? "DY" : "DX", s->drive.name[2]);
        return false;
    }
    return true;
}

// The RX command block for the sectors of track t that are asked for,
// into buffer at, in an order that follows the rotation: every other one,
// so that the next comes under the head after the one just moved has gone
// into memory.  The list of a whole track is written once and kept.
int16_t rx_block(Session* s, uint32_t t, uint16_t at, const std::vector<bool>& want,
                 std::vector<uint16_t>* list) {
    const Geometry& g = s->g;
    list->clear();
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t i = pass; i < g.sectors; i += 2)
            if (want[i]) list->push_back(uint16_t(i + 1));
    const bool full = list->size() == g.sectors;
    const uint16_t block[4] = {uint16_t(t), at, uint16_t(g.sector_words), uint16_t(list->size())};
    int16_t r = set_block(s, XDISK_LABEL_DKDA, block, 4);
    if (r == XFER_OK && !(full && s->full_list)) {
        s->full_list = false;
        r = set_block(s, XDISK_LABEL_DKLIST, list->data(), uint32_t(list->size()));
        if (r == XFER_OK) s->full_list = full;
    }
    return r;
}

// ok[sector - 1] from the driver's answer (the sectors that failed) and,
// when some did, DKST.
int16_t rx_marks(Session* s, const std::vector<uint16_t>& list, uint16_t failed,
                 std::vector<bool>* ok) {
    ok->assign(s->g.sectors, false);
    std::vector<uint16_t> st(list.size(), 0);
    if (failed != 0) {
        const int16_t r = xfer_read(uint16_t(s->p.driver + label(XDISK_LABEL_DKST)), st.data(),
                                    uint32_t(st.size()), nullptr);
        if (r != XFER_OK) return r;
    }
    for (size_t i = 0; i < list.size(); ++i)
        (*ok)[list[i] - 1] = failed == 0 || st[i] == 0;
    return XFER_OK;
}

// The RL disk address of the first sector of track t.
uint16_t rl_da(uint32_t t) {
    return uint16_t(((t / 2) << 7) | ((t & 1) << 6));
}

// A read of a whole track that runs on the PDP-11 while the line carries
// the track before it: the RX211 driven by its completion interrupts, the
// RL11 by one transfer of the whole track that needs no processor.  Only
// the buffer the background read fills is touched, and no other driver
// call comes before its answer is taken.
struct Background {
    bool started = false;  // a read under way or not yet answered
    bool answered = false;
    std::vector<uint16_t> list;  // RX: the sectors in the order read
    std::vector<bool> ok;        // once answered: the sectors that came
};

int16_t background_start(Session* s, Background* b, uint32_t t, uint16_t at) {
    const Geometry& g = s->g;
    *b = Background{};
    int16_t r;
    uint16_t ignored = 0;
    if (s->drive.kind != XDISK_RL) {
        r = rx_block(s, t, at, std::vector<bool>(g.sectors, true), &b->list);
        if (r == XFER_OK) r = call(s, false, RX_START, &ignored);
    } else {
        const uint16_t block[3] = {rl_da(t), at, uint16_t(g.sectors * g.sector_words)};
        r = set_block(s, XDISK_LABEL_DKDA, block, 3);
        if (r == XFER_OK) r = call(s, true, RL_START, &ignored);
    }
    // A start whose answer was lost may still have begun: the wait is owed.
    b->started = r == XFER_OK || r == XFER_NO_PROGRAM || r == XFER_STOPPED;
    return r;
}

// The answer of the background read, once (later calls keep it).
int16_t background_wait(Session* s, Background* b) {
    if (!b->started || b->answered) return XFER_OK;
    uint16_t answer = 0;
    const bool rl = s->drive.kind == XDISK_RL;
    int16_t r = call(s, rl, rl ? uint16_t(RL_WAIT) : uint16_t(RX_WAIT), &answer);
    if (r != XFER_OK) return r;
    if (rl) {
        b->ok.assign(s->g.sectors, !(answer & ERROR_BIT));
        if (answer & ERROR_BIT) {
            uint16_t ignored = 0;
            r = call(s, true, RL_STATUS, &ignored);  // errors reset for the next try
        }
    } else {
        r = rx_marks(s, b->list, answer, &b->ok);
    }
    if (r == XFER_OK) b->answered = true;
    return r;
}

// One track (or the sectors of it that are asked for) between the disk
// and buffer at.  ok[i]: sector i moved (only those with want[i] are
// tried).  Returns XFER_OK when the driver answered.
int16_t track_op(Session* s, uint32_t t, bool write, uint16_t at, const std::vector<bool>& want,
                 std::vector<bool>* ok) {
    const Geometry& g = s->g;
    ok->assign(g.sectors, false);
    if (s->drive.kind != XDISK_RL) {
        // The sectors in an order that follows the rotation: every other
        // one, so that the next comes under the head after the one just
        // moved has gone into memory.
        std::vector<uint16_t> list;
        int16_t r = rx_block(s, t, at, want, &list);
        uint16_t failed = 0;
        if (r == XFER_OK) r = call(s, false, write ? RX_WRITE : RX_READ, &failed);
        if (r != XFER_OK) return r;
        return rx_marks(s, list, failed, ok);
    }
    // RL: the whole track in one transfer; after an error, sector by sector.
    const uint16_t da = rl_da(t);
    const auto run = [&](uint32_t first, uint32_t count, uint16_t fn, uint16_t* cs) {
        const uint16_t block[3] = {uint16_t(da | first), uint16_t(at + first * g.sector_words * 2),
                                   uint16_t(count * g.sector_words)};
        int16_t r = set_block(s, XDISK_LABEL_DKDA, block, 3);
        if (r == XFER_OK) r = call(s, true, fn, cs);
        if (r == XFER_OK && (*cs & ERROR_BIT)) {
            uint16_t ignored = 0;
            r = call(s, true, RL_STATUS, &ignored);  // errors reset for the next try
        }
        return r;
    };
    bool all = true;
    for (uint32_t i = 0; i < g.sectors; ++i)
        all = all && want[i];
    uint16_t cs = 0;
    if (all) {
        int16_t r = run(0, g.sectors, write ? RL_WRITE : RL_READ, &cs);
        if (r != XFER_OK) return r;
        if (!(cs & ERROR_BIT) && write) {
            r = run(0, g.sectors, RL_WRITE_CHECK, &cs);  // the disk against memory
            if (r != XFER_OK) return r;
        }
        if (!(cs & ERROR_BIT)) {
            ok->assign(g.sectors, true);
            return XFER_OK;
        }
    }
    for (uint32_t i = 0; i < g.sectors; ++i) {
        if (!want[i]) continue;
        int16_t r = run(i, 1, write ? RL_WRITE : RL_READ, &cs);
        if (r == XFER_OK && !(cs & ERROR_BIT) && write) r = run(i, 1, RL_WRITE_CHECK, &cs);
        if (r != XFER_OK) return r;
        (*ok)[i] = !(cs & ERROR_BIT);
    }
    return XFER_OK;
}

// A track read until every sector came or the retries are spent, and
// fetched over the line from buffer at, its check compared with the
// PDP-11's.  first: what the background read of the track brought (its
// first try).  next: the background read of the next track, under way
// meanwhile; it is answered before a retry needs the driver.
int16_t read_track(Session* s, uint32_t t, uint16_t at, const std::vector<bool>& first,
                   Background* next, std::vector<uint16_t>* words, std::vector<bool>* good) {
    const Geometry& g = s->g;
    const uint32_t n = g.sectors * g.sector_words;
    std::vector<bool> want(g.sectors, true), ok;
    good->assign(g.sectors, false);
    for (int attempt = 0; attempt <= RETRIES; ++attempt) {
        if (attempt > 0) ++retries;
        int16_t r = XFER_OK;
        if (attempt == 0) {
            ok = first;
        } else {
            r = background_wait(s, next);
            if (r == XFER_OK) r = track_op(s, t, false, at, want, &ok);
        }
        if (r != XFER_OK) return r;
        bool left = false;
        for (uint32_t i = 0; i < g.sectors; ++i) {
            if (ok[i]) (*good)[i] = true;
            want[i] = !(*good)[i];
            left = left || want[i];
        }
        if (!left) break;
    }
    words->assign(n, 0);
    for (int attempt = 0;; ++attempt) {
        XferProgress none{nullptr, "", 0, 0};
        int16_t r = xfer_read(at, words->data(), n, &none);
        if (r != XFER_OK) return r;
        uint16_t sum = 0;
        r = xfer_sum(at, n, &sum);
        if (r != XFER_OK) return r;
        if (sum == xfer_check_words(0, words->data(), n)) break;
        ++retries;
        if (attempt >= RETRIES) return XFER_NO_PROGRAM;
    }
    for (uint32_t i = 0; i < g.sectors; ++i)
        if (!(*good)[i])
            std::fill(words->begin() + i * g.sector_words,
                      words->begin() + (i + 1) * g.sector_words, uint16_t(0));
    return XFER_OK;
}

// "cylinder 12 head 1 sector 7" or "track 3 sector 14", and the 512-byte
// block of the image that holds it.
std::string where(const Session& s, uint32_t t, uint32_t i) {
    char text[96];
    const uint32_t index = t * s.g.sectors + i;
    const uint32_t block = index * s.g.sector_words * 2 / 512;
    if (s.drive.kind == XDISK_RL)
        std::snprintf(text, sizeof text,
                      "cylinder %" PRIu32 " head %" PRIu32 " sector %" PRIu32 " block %" PRIu32,
                      t / 2, t & 1, i, block);
    else
        std::snprintf(text, sizeof text, "track %" PRIu32 " sector %" PRIu32 " block %" PRIu32, t,
                      i + 1, block);
    return text;
}

// "read-disk 1.2 KB/s 40/1001 blocks, 3:10 left": blocks of 512 bytes, the
// unit of the disk's own software; the rate of the tracks moved since
// first (where a resumed read began).
void show_progress(const Progress* p, uint32_t first, uint32_t done_tracks, const Geometry& g,
                   const char* what) {
    const uint32_t track_bytes = g.sectors * g.sector_words * 2;
    const double seconds = progress_ticks(p) * 0.0549254;
    char label[48];
    if (done_tracks > first && seconds > 0)
        std::snprintf(label, sizeof label, "%s %.1f KB/s", what,
                      double(done_tracks - first) * track_bytes / 1024 / seconds);
    else
        std::snprintf(label, sizeof label, "%s", what);
    progress_count(p, label, uint32_t(uint64_t(done_tracks) * track_bytes / 512),
                   uint32_t(uint64_t(g.tracks) * track_bytes / 512), "blocks");
}

const char* result_why(int16_t r) {
    return r == XFER_STOPPED ? (progress_leave_wanted ? "stopped with ALT-X" : "stopped with ESC")
                             : xfer_result_text(r);
}

// Starts a session: the drive named, the controller there, the program and
// the driver loaded, the drive's status.  Returns false with a message;
// *stopped when ESC or ALT-X stopped it.
bool open_session(Session* s, const XdiskDrive& drive, uint32_t* cylinders, bool* locked,
                  bool* stopped) {
    *stopped = false;
    char text[200];
    s->drive = drive;
    const bool rl = drive.kind == XDISK_RL;
    s->csr = rl ? RL_CSR : RX_CSR;
    const OdtResult there = controller_there(s->csr);
    if (there == ODT_STOPPED) {
        *stopped = true;
        tell(progress_leave_wanted ? "stopped with ALT-X" : "stopped with ESC");
        return false;
    }
    if (there != ODT_DONE) {
        std::snprintf(text, sizeof text, "%s: no %s controller at %06o", drive.name,
                      rl ? "RL11/RLV12" : "RX211/RXV21", s->csr);
        tell(text);
        return false;
    }
    // The RL's buffers are sized for an RL02's tracks, the same as an RL01's.
    s->g = geometry(drive.kind, 512);
    const int16_t r = load(s);
    if (r != XFER_OK) {
        *stopped = r == XFER_STOPPED;
        std::snprintf(text, sizeof text, "%s: transfer program: %s", drive.name, result_why(r));
        unload(s);
        tell(text);
        return false;
    }
    *cylinders = 512;
    if (!drive_status(s, cylinders, locked, text, sizeof text)) {
        unload(s);
        tell(text);
        return false;
    }
    s->g = geometry(drive.kind, *cylinders);
    if (track_limit != 0 && track_limit < s->g.tracks) s->g.tracks = track_limit;
    return true;
}

// The progress record of an interrupted read: the drive, the tracks done
// and the bad sectors found so far.
struct Record {
    std::string drive;
    uint32_t tracks = 0;
    std::vector<std::string> bad;
};

bool read_record(const std::string& path, Record* rec) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char line[200];
    bool ok = false;
    while (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\n")] = '\0';
        unsigned long n = 0;
        char name[8];
        if (std::sscanf(line, "drive %7s", name) == 1) rec->drive = name;
        if (std::sscanf(line, "tracks %lu", &n) == 1) {
            rec->tracks = uint32_t(n);
            ok = true;
        }
        if (std::strncmp(line, "bad ", 4) == 0) rec->bad.push_back(line + 4);
    }
    std::fclose(f);
    return ok;
}

bool write_record(const std::string& path, const Record& rec) {
    const std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fprintf(f, "drive %s\ntracks %" PRIu32 "\n", rec.drive.c_str(), rec.tracks) > 0;
    for (const std::string& b : rec.bad)
        ok = ok && std::fprintf(f, "bad %s\n", b.c_str()) > 0;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

bool xdisk_parse_drive(const char* text, XdiskDrive* out) {
    if (text == nullptr || std::strlen(text) != 3) return false;
    const char a = char(text[0] & ~040), b = char(text[1] & ~040), u = text[2];
    if (a != 'D') return false;
    XdiskDrive d{};
    if (b == 'L' && u >= '0' && u <= '3')
        d.kind = XDISK_RL;
    else if ((b == 'Y' || b == 'X') && (u == '0' || u == '1'))
        d.kind = b == 'Y' ? XDISK_RX02 : XDISK_RX01;
    else
        return false;
    d.unit = uint8_t(u - '0');
    d.name[0] = 'D';
    d.name[1] = b;
    d.name[2] = u;
    d.name[3] = '\0';
    *out = d;
    return true;
}

uint32_t xdisk_image_bytes(XdiskKind kind, uint32_t rl_cylinders) {
    const Geometry g = geometry(kind, rl_cylinders);
    return g.tracks * g.sectors * g.sector_words * 2;
}

uint32_t xdisk_retries() {
    return retries;
}

uint32_t xdisk_bad_sectors() {
    return bad_count;
}

void xdisk_limit_tracks(uint32_t n) {
    track_limit = n;
}

void xdisk_reset() {
    track_limit = 0;
    retries = 0;
    bad_count = 0;
}

int16_t xdisk_read(const XdiskDrive& drive, const char* file, bool resume) {
    char text[200];
    retries = 0;
    bad_count = 0;
    const std::string part = std::string(file) + ".part";
    const std::string record_path = part + ".progress";
    Record rec;
    if (resume) {
        if (!read_record(record_path, &rec) || rec.drive != drive.name) {
            std::snprintf(text, sizeof text,
                          "read-disk: nothing to resume: no %.60s of a read of %s",
                          record_path.c_str(), drive.name);
            say(text);
            return XDISK_FAILED;
        }
    }
    Session s;
    uint32_t cylinders = 0;
    bool locked = false;
    bool stopped = false;
    if (!open_session(&s, drive, &cylinders, &locked, &stopped))
        return stopped ? XDISK_STOPPED : XDISK_FAILED;
    const uint32_t track_bytes = s.g.sectors * s.g.sector_words * 2;
    FILE* out = std::fopen(part.c_str(), resume ? "r+b" : "wb");
    if (resume && out != nullptr && rec.tracks > s.g.tracks) rec.tracks = 0;
    if (out == nullptr ||
        (resume && std::fseek(out, long(rec.tracks) * track_bytes, SEEK_SET) != 0)) {
        std::snprintf(text, sizeof text, "read-disk: cannot write %.60s (%.40s)", part.c_str(),
                      std::strerror(errno));
        if (out != nullptr) std::fclose(out);
        unload(&s);
        tell(text);
        return XDISK_FAILED;
    }
    rec.drive = drive.name;
    Progress progress;
    progress_begin(&progress);
    std::vector<uint16_t> words;
    std::vector<bool> good;
    std::vector<uint8_t> bytes(track_bytes);
    int16_t r = XFER_OK;
    bool write_failed = false;
    const uint32_t rec_first = rec.tracks;
    // Track t+1 is read into the other buffer while track t crosses the line.
    Background next;
    for (uint32_t t = rec.tracks; t < s.g.tracks; ++t) {
        show_progress(&progress, rec_first, t, s.g, "read-disk");
        if (progress_key() != PROGRESS_GO_ON) {
            r = XFER_STOPPED;
            break;
        }
        const uint16_t at = ((t - rec_first) & 1) ? s.p.buf_b : s.p.buf_a;
        if (!next.started) r = background_start(&s, &next, t, at);
        if (r == XFER_OK) r = background_wait(&s, &next);
        if (r != XFER_OK) break;
        const Background now = next;
        next = Background{};
        if (t + 1 < s.g.tracks) {
            r = background_start(&s, &next, t + 1, at == s.p.buf_a ? s.p.buf_b : s.p.buf_a);
            if (r != XFER_OK) break;
        }
        r = read_track(&s, t, at, now.ok, &next, &words, &good);
        if (r != XFER_OK) break;
        for (uint32_t i = 0; i < s.g.sectors; ++i)
            if (!good[i]) rec.bad.push_back(where(s, t, i));
        for (size_t w = 0; w < words.size(); ++w) {
            bytes[2 * w] = uint8_t(words[w]);
            bytes[2 * w + 1] = uint8_t(words[w] >> 8);
        }
        write_failed = std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
                       std::fflush(out) != 0;
        if (write_failed) break;
        rec.tracks = t + 1;
        write_record(record_path, rec);
    }
    // A read still running would write into the words put back below, and
    // the RX's would find its vector gone: it is waited for first.
    if (xfer_running() && next.started && !next.answered) {
        const int16_t w = background_wait(&s, &next);
        if (w != XFER_OK && background_wait(&s, &next) != XFER_OK && r == XFER_OK) r = w;
    }
    const int16_t back = unload(&s);
    write_failed = std::fclose(out) != 0 || write_failed;
    bad_count = uint32_t(rec.bad.size());
    char time[12];
    progress_time(progress_ticks(&progress), time);
    if (r != XFER_OK || write_failed) {
        std::snprintf(text, sizeof text,
                      "read-disk %s: %s after %" PRIu32 " of %" PRIu32 " tracks; --resume goes on",
                      drive.name, write_failed ? "the file could not be written" : result_why(r),
                      rec.tracks, s.g.tracks);
        say(text);
        progress_line(text);
        return XDISK_STOPPED;
    }
    const std::string bad_path = std::string(file) + ".bad";
    std::remove(bad_path.c_str());
    if (!rec.bad.empty()) {
        FILE* b = std::fopen(bad_path.c_str(), "w");
        if (b != nullptr) {
            std::fprintf(b, "# sectors of %s that did not read; zeros in %s\n", drive.name, file);
            for (const std::string& line : rec.bad)
                std::fprintf(b, "%s\n", line.c_str());
            std::fclose(b);
        }
    }
    if (std::rename(part.c_str(), file) != 0) {
        std::snprintf(text, sizeof text, "read-disk: cannot rename %.60s (%.40s)", part.c_str(),
                      std::strerror(errno));
        say(text);
        return XDISK_FAILED;
    }
    std::remove(record_path.c_str());
    const char* type = drive.kind == XDISK_RL     ? (cylinders == 512 ? "RL02" : "RL01")
                       : drive.kind == XDISK_RX02 ? "RX02"
                                                  : "RX01";
    std::snprintf(text, sizeof text,
                  "read-disk %s (%s): %" PRIu32 " bytes in %s to %.30s, %" PRIu32
                  " retries, %" PRIu32 " resends%s",
                  drive.name, type, s.g.tracks * track_bytes, time, file, retries, xfer_resends(),
                  back == XFER_OK ? "" : "; not all words put back");
    say(text);
    progress_line(text);
    if (!rec.bad.empty()) {
        std::snprintf(text, sizeof text,
                      "read-disk: %zu sectors did not read: zeros, listed in %.40s", rec.bad.size(),
                      bad_path.c_str());
        say(text);
        return XDISK_INCOMPLETE;
    }
    return back == XFER_OK ? XDISK_OK : XDISK_INCOMPLETE;
}

int16_t xdisk_write(const XdiskDrive& drive, const char* file, XdiskAsk ask) {
    char text[200];
    retries = 0;
    bad_count = 0;
    FILE* in = std::fopen(file, "rb");
    if (in == nullptr) {
        std::snprintf(text, sizeof text, "write-disk: cannot read %.60s (%.40s)", file,
                      std::strerror(errno));
        say(text);
        return XDISK_FAILED;
    }
    std::vector<uint8_t> image;
    uint8_t chunk[8192];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        image.insert(image.end(), chunk, chunk + n);
    std::fclose(in);
    Session s;
    uint32_t cylinders = 0;
    bool locked = false;
    bool stopped = false;
    if (!open_session(&s, drive, &cylinders, &locked, &stopped))
        return stopped ? XDISK_STOPPED : XDISK_FAILED;
    const uint32_t want = xdisk_image_bytes(drive.kind, cylinders);
    if (image.size() != want) {
        std::snprintf(text, sizeof text,
                      "write-disk: %.50s has %zu bytes, %s needs %" PRIu32 "; nothing written",
                      file, image.size(), drive.name, want);
        unload(&s);
        tell(text);
        return XDISK_FAILED;
    }
    const uint32_t n = s.g.sectors * s.g.sector_words;
    std::vector<uint16_t> words(n);
    std::vector<bool> all(s.g.sectors, true), ok;
    if (!locked && drive.kind != XDISK_RL) {
        // An RX drive says nothing of its write protection: the first
        // sector is written with what it holds, which a protected drive
        // refuses and an open one keeps as it was.
        std::vector<bool> first(s.g.sectors, false);
        first[0] = true;
        int16_t r = track_op(&s, 0, false, s.p.buf_a, first, &ok);
        if (r == XFER_OK && ok[0]) r = track_op(&s, 0, true, s.p.buf_a, first, &ok);
        if (r != XFER_OK) {
            std::snprintf(text, sizeof text, "write-disk %s: %s", drive.name, result_why(r));
            unload(&s);
            tell(text);
            return XDISK_FAILED;
        }
        locked = !ok[0];
    }
    if (locked) {
        std::snprintf(text, sizeof text, "write-disk: %s is write-protected; nothing written",
                      drive.name);
        unload(&s);
        tell(text);
        return XDISK_FAILED;
    }
    std::snprintf(text, sizeof text, "write %.60s over everything on %s? type y and Enter: ", file,
                  drive.name);
    if (ask != nullptr && !ask(text)) {
        unload(&s);
        tell("write-disk: not confirmed; nothing written");
        return XDISK_FAILED;
    }
    Progress progress;
    progress_begin(&progress);
    std::vector<std::string> mismatches;
    int16_t r = XFER_OK;
    uint32_t t = 0;
    for (; t < s.g.tracks; ++t) {
        show_progress(&progress, 0, t, s.g, "write-disk");
        if (progress_key() != PROGRESS_GO_ON) {
            r = XFER_STOPPED;
            break;
        }
        for (uint32_t w = 0; w < n; ++w) {
            const size_t at = (size_t(t) * n + w) * 2;
            words[w] = uint16_t(image[at] | image[at + 1] << 8);
        }
        r = xfer_write(s.p.buf_a, words.data(), n, nullptr);
        if (r != XFER_OK) break;
        std::vector<bool> want = all, done(s.g.sectors, false);
        for (int attempt = 0; attempt <= RETRIES; ++attempt) {
            if (attempt > 0) ++retries;
            r = track_op(&s, t, true, s.p.buf_a, want, &ok);
            if (r != XFER_OK) break;
            bool left = false;
            for (uint32_t i = 0; i < s.g.sectors; ++i) {
                done[i] = done[i] || ok[i];
                want[i] = !done[i];
                left = left || want[i];
            }
            if (!left) break;
        }
        if (r != XFER_OK) break;
        if (drive.kind != XDISK_RL) {
            // The track read back into the second buffer and compared with
            // the first on the PDP-11 by their checks: the whole track, and
            // sector by sector when they differ.
            r = track_op(&s, t, false, s.p.buf_b, all, &ok);
            uint16_t whole_a = 0, whole_b = 1;
            bool all_read = true;
            for (uint32_t i = 0; i < s.g.sectors; ++i)
                all_read = all_read && ok[i];
            if (r == XFER_OK && all_read) r = xfer_sum(s.p.buf_a, n, &whole_a);
            if (r == XFER_OK && all_read) r = xfer_sum(s.p.buf_b, n, &whole_b);
            const bool same = all_read && whole_a == whole_b;
            for (uint32_t i = 0; i < s.g.sectors && r == XFER_OK && !same; ++i) {
                uint16_t a = 0, b = 0;
                const uint16_t off = uint16_t(i * s.g.sector_words * 2);
                r = xfer_sum(uint16_t(s.p.buf_a + off), s.g.sector_words, &a);
                if (r == XFER_OK) r = xfer_sum(uint16_t(s.p.buf_b + off), s.g.sector_words, &b);
                if (r == XFER_OK && (!ok[i] || a != b)) done[i] = false;
            }
            if (r != XFER_OK) break;
        }
        for (uint32_t i = 0; i < s.g.sectors; ++i)
            if (!done[i]) mismatches.push_back(where(s, t, i));
    }
    const int16_t back = unload(&s);
    bad_count = uint32_t(mismatches.size());
    char time[12];
    progress_time(progress_ticks(&progress), time);
    if (r != XFER_OK) {
        std::snprintf(text, sizeof text,
                      "write-disk %s: %s after %" PRIu32 " of %" PRIu32 " tracks", drive.name,
                      result_why(r), t, s.g.tracks);
        say(text);
        progress_line(text);
        return XDISK_STOPPED;
    }
    std::snprintf(text, sizeof text,
                  "write-disk %s: %zu bytes from %.30s in %s, checked, %" PRIu32
                  " retries, %" PRIu32 " resends%s",
                  drive.name, image.size(), file, time, retries, xfer_resends(),
                  back == XFER_OK ? "" : "; not all words put back");
    say(text);
    progress_line(text);
    for (const std::string& m : mismatches) {
        std::snprintf(text, sizeof text, "write-disk: %s does not hold what was written",
                      m.c_str());
        say(text);
    }
    return mismatches.empty() && back == XFER_OK ? XDISK_OK : XDISK_INCOMPLETE;
}
