#include "lines/line_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/report.h"
#include "host/restore.h"

namespace {

// Line-status error bits that travel with a received character.
constexpr uint8_t kRxParityError = 0x04;
constexpr uint8_t kRxFramingError = 0x08;
constexpr uint8_t kRxBreak = 0x10;

// Output the device has not taken yet is held up to this many bytes; the UART
// hands over one character per character time, so the queue only fills when
// the device holds its output back for long.
constexpr size_t kOutputLimit = 4096;
constexpr size_t kReadChunk = 512;
// After a read that found nothing (or less than it asked for: all there
// was), and after an idle wait that found nothing, the device is read again
// no sooner than half a character time (at most 50 us) later, unless an
// idle wait sees data first: a program spinning on its UART would otherwise
// make a system call per look, and a character that comes meanwhile is
// taken well within the time the UART needs for it.
constexpr uint64_t kMaxRetryNs = 50000;
constexpr uint64_t kModemPollNs = 10000000;  // 10 ms of machine time
// A gone device is looked for every second; one that goes again soon after
// coming back is looked for less and less often (up to about once a minute),
// so a flapping device cannot fill the screen with messages.
constexpr uint64_t kReattachNs = 1000000000;
constexpr uint64_t kReattachMaxNs = 64 * kReattachNs;
constexpr uint64_t kStableNs = 10 * kReattachNs;

// How the kernel marks a character received with an error (PARMRK):
// 0xFF 0x00 c.  A real 0xFF arrives doubled.
constexpr uint8_t kMarkLead = 0xFF;
constexpr uint8_t kMarkError = 0x00;

// The arbitrary-speed interface of the Linux tty layer (struct termios2,
// TCGETS2/TCSETS2, BOTHER).  The C library's termios has a different layout,
// so the kernel's record is written out here for the architectures whose
// layout is the generic one.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
                           defined(__arm__) || defined(__riscv))
#define KELMO_HAVE_BOTHER 1
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
constexpr unsigned long kTcGets2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kTcSets2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kBaudBits = 0010017;   // CBAUD
constexpr tcflag_t kBaudOther = 0010000;  // BOTHER
constexpr unsigned kInputBaudShift = 16;  // IBSHIFT
#endif

struct StandardSpeed {
    uint32_t baud;
    speed_t code;
};
constexpr StandardSpeed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

const StandardSpeed& nearest_speed(uint32_t baud) {
    const StandardSpeed* best = &kSpeeds[0];
    for (const StandardSpeed& s : kSpeeds) {
        uint32_t d = s.baud > baud ? s.baud - baud : baud - s.baud;
        uint32_t bd = best->baud > baud ? best->baud - baud : baud - best->baud;
        if (d < bd) best = &s;
    }
    return *best;
}

// Within 2% is what two UARTs on a wire tolerate between them.
bool close_enough(uint32_t a, uint32_t b) {
    uint32_t d = a > b ? a - b : b - a;
    return uint64_t(d) * 50 <= uint64_t(b);
}

bool set_exact_speed(int fd, uint32_t baud) {
#ifdef KELMO_HAVE_BOTHER
    KernelTermios2 t2{};
    if (ioctl(fd, kTcGets2, &t2) != 0) return false;
    t2.c_cflag &= ~(kBaudBits | (kBaudBits << kInputBaudShift));
    t2.c_cflag |= kBaudOther | (kBaudOther << kInputBaudShift);
    t2.c_ispeed = baud;
    t2.c_ospeed = baud;
    return ioctl(fd, kTcSets2, &t2) == 0;
#else
    (void)fd;
    (void)baud;
    return false;
#endif
}

// Raw mode: no echo, no line editing, no translation, no signals, no
// software or hardware flow control; modem lines ignored for opening and
// reading.  Errors and breaks are marked in the data (INPCK, PARMRK without
// IGNPAR, IGNBRK or BRKINT).  VMIN 1 makes a read on a non-blocking device
// return EAGAIN when there is nothing, so that 0 means the device hung up.
void make_raw(termios* t) {
    t->c_iflag = INPCK | PARMRK;
    t->c_oflag = 0;
    t->c_lflag = 0;
    t->c_cflag &= ~tcflag_t(CRTSCTS);
    t->c_cflag |= CREAD | CLOCAL;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

void set_format(termios* t, const LineSettings& s) {
    t->c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (s.data_bits) {
        case 5:
            t->c_cflag |= CS5;
            break;
        case 6:
            t->c_cflag |= CS6;
            break;
        case 7:
            t->c_cflag |= CS7;
            break;
        default:
            t->c_cflag |= CS8;
            break;
    }
    switch (s.parity) {
        case 'O':
            t->c_cflag |= PARENB | PARODD;
            break;
        case 'E':
            t->c_cflag |= PARENB;
            break;
        case 'M':
            t->c_cflag |= PARENB | CMSPAR | PARODD;
            break;  // stick 1
        case 'S':
            t->c_cflag |= PARENB | CMSPAR;
            break;  // stick 0
        default:
            break;
    }
    if (s.stop_bits >= 2) t->c_cflag |= CSTOPB;
}

// Runs at close, at exit and from the signal path: async-signal-safe calls
// only.
void restore_device(void* arg) {
    auto* saved = static_cast<SerialLine::Saved*>(arg);
    if (saved->fd < 0) return;
    ioctl(saved->fd, TIOCCBRK);
    tcsetattr(saved->fd, TCSANOW, &saved->tio);
    ioctl(saved->fd, TIOCNXCL);
    saved->done = 1;
}

}  // namespace

size_t serial_decode_marked(const uint8_t* p, size_t n, bool parity_on, RxChar* out) {
    if (n == 0) return 0;
    if (p[0] != kMarkLead) {
        *out = RxChar{p[0], 0};
        return 1;
    }
    if (n < 2) return 0;
    if (p[1] == kMarkLead) {  // a real 0xFF
        *out = RxChar{0xFF, 0};
        return 2;
    }
    if (p[1] != kMarkError) {  // not a mark after all: take it as data
        *out = RxChar{0xFF, 0};
        return 1;
    }
    if (n < 3) return 0;
    if (p[2] == 0)
        *out = RxChar{0, kRxBreak};
    else
        *out = RxChar{p[2], parity_on ? kRxParityError : kRxFramingError};
    return 3;
}

namespace {

// Opens, checks and locks the device.  Returns the descriptor and the
// settings as found, or -1 with *error set and nothing changed.
int open_device(const std::string& path, termios* original, std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (tcgetattr(fd, original) != 0) {
        *error = path + " is not a serial device";
        ::close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        *error = e == EWOULDBLOCK ? path + " is in use by another program"
                                  : "cannot lock " + path + ": " + std::strerror(e);
        ::close(fd);
        return -1;
    }
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        *error = "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Unix98 pseudo-terminal slaves have the character majors 136 to 143.
bool is_pty_slave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// Whether path is a symbolic link (the device is reached through it).
bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// "9600 8N1"
std::string settings_text(const LineSettings& s) {
    return std::to_string(s.baud) + " " + std::to_string(s.data_bits) + s.parity +
           std::to_string(s.stop_bits);
}

}  // namespace

std::unique_ptr<SerialLine> SerialLine::open(const std::string& path, std::string* error,
                                             Reattach reattach) {
    termios original{};
    int fd = open_device(path, &original, error);
    if (fd < 0) return nullptr;
    std::unique_ptr<SerialLine> line(new SerialLine(path));
    const bool pty = is_pty_slave(fd);
    line->pty_link_ = pty && is_link(path);
    line->reattach_ = reattach == Reattach::Always || !pty || line->pty_link_;
    if (!line->attach(fd, original, error)) return nullptr;
    line->mark_link();
    return line;
}

void SerialLine::mark_link() {
    if (!pty_link_) return;
    struct stat st {};
    link_mark_ = lstat(path_.c_str(), &st) == 0
                     ? StatMark{st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec}
                     : StatMark{};
}

// The link itself must be another one: the old link still resolves once the
// pty's number is handed out again, to a terminal that is not ours.
bool SerialLine::link_is_new() const {
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0) return false;
    return !(StatMark{st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec} == link_mark_);
}

std::string SerialLine::gone_text() const {
    if (fd_ >= 0) return "";
    return "device " + path_ + " gone; " +
           (reattach_ ? "waiting for it to come back" : "it is not looked for again");
}

SerialLine::SerialLine(std::string path) : path_(std::move(path)) {}

bool SerialLine::attach(int fd, const termios& original, std::string* error) {
    fd_ = fd;
    saved_.fd = fd;
    saved_.tio = original;
    saved_.done = 0;
    restore_handle_ = host_restore_add(restore_device, &saved_);
    termios raw = original;
    make_raw(&raw);
    set_format(&raw, LineSettings{});
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        *error = "cannot set up " + path_ + ": " + std::strerror(errno);
        release();
        return false;
    }
    refresh_modem_status();
    return true;
}

void SerialLine::release() {
    if (fd_ < 0) return;
    // The routine may already have run from the table at exit; the slot may
    // serve another device after that.
    if (!saved_.done) {
        if (restore_handle_ >= 0)
            host_restore_run(restore_handle_);
        else
            restore_device(&saved_);
    }
    restore_handle_ = -1;
    saved_.fd = -1;
    ::close(fd_);
    fd_ = -1;
}

void SerialLine::try_reattach() {
    // The old link may still name the old pty's number, soon another
    // program's terminal: only a link made again is followed.
    if (pty_link_ && !link_is_new()) return;
    termios original{};
    std::string error;
    int fd = open_device(path_, &original, &error);
    if (fd < 0) return;  // not back yet: tried again later, quietly
    if (!attach(fd, original, &error)) return;
    mark_link();
    host_notice(("device " + path_ + " is back" +
                 (have_settings_ ? ": " + settings_text(settings_) : std::string()) + ", locked")
                    .c_str());
    reattached_at_ns_ = last_now_ns_;
    reattached_ = true;
    if (have_settings_) set_line(settings_);
    if (break_on_) set_break(true);
    if (have_modem_control_) set_modem_control(dtr_, rts_);
}

SerialLine::~SerialLine() {
    flush_output();
    release();
}

void SerialLine::lose(const std::string& why) {
    if (fd_ < 0) return;
    host_notice(("device " + path_ + " gone (" + why + "); " +
                 (reattach_ ? "waiting for it to come back" : "the line is quiet from now on"))
                    .c_str());
    // Whatever can still be put back is put back; the descriptor is closed so
    // that nothing polls a dead device and the name can come back.  What was
    // read before is still delivered; output not yet written is dropped.
    release();
    out_.clear();
    out_pos_ = 0;
    bool flapping = reattached_ && last_now_ns_ - reattached_at_ns_ < kStableNs;
    reattach_interval_ns_ =
        flapping ? std::min(reattach_interval_ns_ * 2, kReattachMaxNs) : kReattachNs;
    next_reattach_ns_ = last_now_ns_ + reattach_interval_ns_;
}

void SerialLine::set_line(const LineSettings& settings) {
    settings_ = settings;
    have_settings_ = true;
    if (fd_ < 0) return;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return;
    make_raw(&t);
    set_format(&t, settings);
    uint32_t baud = settings.baud;
    bool exact = false;
    if (baud != 0) {
        const StandardSpeed& near = nearest_speed(baud);
        cfsetispeed(&t, near.code);
        cfsetospeed(&t, near.code);
        device_baud_ = near.baud;
        exact = !close_enough(near.baud, baud);
    }
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        if (errno == EIO || errno == ENXIO || errno == ENODEV) lose(std::strerror(errno));
        return;
    }
    if (exact && set_exact_speed(fd_, baud)) device_baud_ = baud;
}

void SerialLine::set_break(bool on) {
    break_on_ = on;
    if (fd_ >= 0) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

void SerialLine::set_modem_control(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    have_modem_control_ = true;
    if (fd_ < 0) return;
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    // A device without modem lines (a pseudo-terminal) refuses both; the
    // line works without them.
    if (raise) ioctl(fd_, TIOCMBIS, &raise);
    if (drop) ioctl(fd_, TIOCMBIC, &drop);
}

void SerialLine::refresh_modem_status() {
    int bits = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0) return;
    modem_in_ =
        uint8_t(((bits & TIOCM_CTS) ? MODEM_CTS : 0) | ((bits & TIOCM_DSR) ? MODEM_DSR : 0) |
                ((bits & TIOCM_RNG) ? MODEM_RI : 0) | ((bits & TIOCM_CAR) ? MODEM_DCD : 0));
}

void SerialLine::transmit(uint8_t byte, uint64_t /*now_ns*/) {
    if (fd_ < 0) return;
    if (output_pending() >= kOutputLimit) {
        if (!drop_reported_) {
            host_notice(
                (path_ + ": the device does not take output; characters are dropped").c_str());
            drop_reported_ = true;
        }
        return;
    }
    out_.push_back(char(byte));
    flush_output();
}

void SerialLine::flush_output() {
    while (fd_ >= 0 && out_pos_ < out_.size()) {
        ssize_t n = ::write(fd_, out_.data() + out_pos_, out_.size() - out_pos_);
        if (n > 0) {
            out_pos_ += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN) break;
        lose(std::strerror(errno));
        return;
    }
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    } else if (out_pos_ > kOutputLimit) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
}

bool SerialLine::fill() {
    if (fd_ < 0) return false;
    if (in_pos_ > 0) {
        in_.erase(in_.begin(), in_.begin() + long(in_pos_));
        in_pos_ = 0;
    }
    size_t old = in_.size();
    in_.resize(old + kReadChunk);
    ssize_t n;
    do {
        n = ::read(fd_, in_.data() + old, kReadChunk);
    } while (n < 0 && errno == EINTR);
    in_.resize(old + (n > 0 ? size_t(n) : 0));
    if (n > 0) return true;
    if (n < 0 && errno == EAGAIN) return false;
    lose(n == 0 ? std::string("hung up") : std::string(std::strerror(errno)));
    return false;
}

bool SerialLine::decode(RxChar* out) {
    bool parity_on = have_settings_ && settings_.parity != 'N';
    size_t used = serial_decode_marked(in_.data() + in_pos_, in_.size() - in_pos_, parity_on, out);
    in_pos_ += used;
    return used != 0;
}

uint64_t SerialLine::retry_ns() const {
    const uint64_t half = have_settings_ ? settings_.char_time_ns() / 2 : kMaxRetryNs;
    return std::min(half, kMaxRetryNs);
}

bool SerialLine::receive(RxChar* out, uint64_t /*now_ns*/) {
    if (decode(out)) return true;
    if (last_now_ns_ < next_read_ns_) return false;
    // A mark split over two reads completes with the next one.
    for (;;) {
        const size_t before = in_.size() - in_pos_;
        if (!fill()) break;
        // A read that got less than it asked for took all there was.
        if (in_.size() - in_pos_ - before < kReadChunk) next_read_ns_ = last_now_ns_ + retry_ns();
        if (decode(out)) return true;
    }
    next_read_ns_ = last_now_ns_ + retry_ns();
    return false;
}

void SerialLine::note_wait(bool readable) {
    if (readable) next_read_ns_ = 0;
    waited_empty_ = !readable;
}

void SerialLine::advance(uint64_t now_ns) {
    // Machine time starts again at 0 when a new machine is built.
    if (now_ns < last_now_ns_) {
        next_reattach_ns_ = now_ns + reattach_interval_ns_;
        next_modem_poll_ns_ = 0;
        next_read_ns_ = 0;
    }
    last_now_ns_ = now_ns;
    if (waited_empty_) {
        waited_empty_ = false;
        next_read_ns_ = std::max(next_read_ns_, now_ns + retry_ns());
    }
    if (fd_ < 0) {
        if (reattach_ && now_ns >= next_reattach_ns_) {
            next_reattach_ns_ = now_ns + reattach_interval_ns_;
            try_reattach();
        }
        return;
    }
    if (out_pos_ < out_.size()) flush_output();
    if (now_ns >= next_modem_poll_ns_) {
        refresh_modem_status();
        next_modem_poll_ns_ = now_ns + kModemPollNs;
    }
}
