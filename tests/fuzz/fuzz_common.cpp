#include "tests/fuzz/fuzz_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "console/logfile.h"
#include "console/terminal.h"
#include "kelmo/console.h"
#include "lines/line_script.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/sim_backend.h"
#include "screen/win.h"
#include "serial/queue.h"

namespace {

// The device kinds the map test compares against: a few of the real
// database's lines, a repeating one among them.
const char kDeviceDb[] =
    "; device kinds for the fuzz runs\n"
    "BR,100,10,200,DZ11/DZV11 terminal multiplexer\n"
    "U,5000,1000,M9312 diagnostic and console emulator ROM\n"
    "B,12100,2,Memory CSR\n"
    "B,12300,40,Kernel PDR\n"
    "B,12340,40,Kernel PAR\n"
    "B,17560,10,DL11 console terminal\n"
    "B,17572,6,MMU MMR0-MMR2\n"
    "B,17600,40,User PDR\n"
    "B,17640,40,User PAR\n"
    "B,17776,2,Processor status word\n";

// The console's port: COM2, interrupt-driven, at 38400 baud, so that a
// character takes few stand-in calls.
const char kConsoleIni[] = "port 1\nbaud 38400\nirq 3\n";

void write_text(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fputs(text, f);
    std::fclose(f);
}

// Held through a pointer that is never destroyed, so the blocks of the
// last run stay reachable at exit.
std::vector<void*>& queue_blocks() {
    static auto* blocks = new std::vector<void*>;
    return *blocks;
}

}  // namespace

const std::string& fuzz_scratch_dir() {
    // Kept for the whole run and removed at exit.
    static const std::string& dir = *[] {
        char tmpl[] = "/tmp/kelmo-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::string d = tmpl;
        write_text(d + "/device.db", kDeviceDb);
        write_text(d + "/console.ini", kConsoleIni);
        auto* kept = new std::string(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzz_scratch_dir(), ec);
        });
        return kept;
    }();
    return dir;
}

std::string fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
    std::string path = fuzz_scratch_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

InScratchDir::InScratchDir() {
    const std::string& dir = fuzz_scratch_dir();
    saved_ = open(".", O_RDONLY | O_DIRECTORY);
    if (saved_ < 0 || chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        std::abort();
    }
}

InScratchDir::~InScratchDir() {
    if (fchdir(saved_) != 0) std::perror("fchdir");
    close(saved_);
}

FILE* fuzz_null_stream() {
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

QuietStdout::QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

QuietStdout::~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
}

// The queues' storage: a block of exactly the size asked for, so a queue
// overrun lands outside it; given back between runs.  Installed before any
// target runs.
void* fuzz_queue_block(uint16_t size) {
    void* block = std::malloc(size);
    if (block) queue_blocks().push_back(block);
    return block;
}
const bool queue_storage_installed = (q_set_storage(fuzz_queue_block), true);

void fuzz_release_queues() {
    for (void* b : queue_blocks())
        std::free(b);
    queue_blocks().clear();
}

namespace {
uint32_t machine_generation = 0;
}

void fuzz_pc_reset(PcConfig cfg) {
    pc_reset(std::move(cfg));
    ++machine_generation;
}

uint32_t fuzz_machine_generation() {
    return machine_generation;
}

ScriptedLine* fuzz_console_boot(bool sim) {
    fuzz_scratch_dir();
    PcConfig cfg;
    cfg.clock = ClockMode::Virtual;
    cfg.start_tick = 1000;
    // Coarser machine time per stand-in call than the tests use: the waits
    // of the exchange cost a fifth of the calls, and a character at 38400
    // baud still spans several calls.
    cfg.step_ns = 50000;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    ScriptedLine* peer = nullptr;
    if (sim) {
        std::string error;
        cfg.com[1] = target_make_sim("", &error);
        if (!cfg.com[1]) {
            std::fprintf(stderr, "simulated PDP-11: %s\n", error.c_str());
            std::abort();
        }
    } else {
        auto line = std::make_unique<ScriptedLine>();
        peer = line.get();
        cfg.com[1] = std::move(line);
    }
    // The window of the earlier run is given back while its screen is still
    // there; the earlier machine goes next, so no handler of it still uses
    // the queues released below.
    if (term_win != nullptr) {
        win_close(term_win);
        term_win = nullptr;
    }
    fuzz_pc_reset(std::move(cfg));
    console_reset();
    fuzz_release_queues();
    pc_video_install(false);
    pc_keyboard_install(false);
    char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    FUZZ_CHECK(console_start(1, argv) == -1);
    FUZZ_CHECK(term_win != nullptr);
    return peer;
}

ScriptedLine* fuzz_console_scripted() {
    static ScriptedLine* peer = nullptr;
    static uint32_t mine = 0;
    if (peer == nullptr || mine != machine_generation) {
        peer = fuzz_console_boot(false);
        mine = machine_generation;
    }
    term_reset();
    term_win->row = term_win->col = 0;
    return peer;
}

void fuzz_check_capture() {
    FUZZ_CHECK(cur_line != prev_line);
    FUZZ_CHECK(std::memchr(cur_line, '\0', TERM_LINE_MAX + 1) != nullptr);
    FUZZ_CHECK(std::memchr(prev_line, '\0', TERM_LINE_MAX + 1) != nullptr);
    FUZZ_CHECK(cur_line[TERM_LINE_MAX] == '\0' && prev_line[TERM_LINE_MAX] == '\0');
    FUZZ_CHECK(line_len <= TERM_LINE_MAX);
    FUZZ_CHECK(term_win->row < term_win->bottom - term_win->top + 1);
    // A printed line that fills its row leaves the column just past it; the
    // next character starts a row.
    FUZZ_CHECK(term_win->col <= term_win->right - term_win->left + 1);
}

FuzzLog::FuzzLog(bool wanted) : open_(wanted), path_(fuzz_scratch_dir() + "/fuzz.log") {
    if (!open_) return;
    unlink(path_.c_str());
    log_open(path_.c_str());
    FUZZ_CHECK(log_is_open());
}

FuzzLog::~FuzzLog() {
    if (!open_) return;
    log_close();
    unlink(path_.c_str());
}

void fuzz_drain_line(ScriptedLine* peer, size_t size) {
    size_t rounds = 0;
    int16_t r;
    do {
        r = odt_pump(1);
        fuzz_check_capture();
        FUZZ_CHECK(++rounds <= size + 8);
    } while (r >= 0 || peer->pending() > 0);
}
