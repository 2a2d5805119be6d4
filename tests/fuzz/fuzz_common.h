// Shared pieces of the fuzz targets.
//
// Every target is one source file with one entry point written as
//   KELMO_FUZZ_TARGET(name) { ... }
// In the libFuzzer build (KELMO_LIBFUZZER defined) that is the fuzzer's
// LLVMFuzzerTestOneInput; otherwise it is fuzz_<name>, and all of them are
// linked into the regression test, which runs every kept input through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef KELMO_LIBFUZZER
#define KELMO_FUZZ_TARGET(name) \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define KELMO_FUZZ_TARGET(name) int fuzz_##name(const uint8_t* data, size_t size)
#endif

// A property of the code under test that an input broke: says which and
// aborts, so libFuzzer keeps the input and the regression test fails.
#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// The scratch directory every target works in, made once per process and
// removed at exit: it holds the small device.db the map test reads and a
// console.ini for the console targets.  Returns its path.
const std::string& fuzz_scratch_dir();

// The scratch directory is the current directory while one of these lives
// (the fuzzer itself reads its corpus by relative paths).
class InScratchDir {
  public:
    InScratchDir();
    ~InScratchDir();
    InScratchDir(const InScratchDir&) = delete;
    InScratchDir& operator=(const InScratchDir&) = delete;

  private:
    int saved_ = -1;
};

// Writes data to name in the scratch directory (replacing it) and gives the
// file's full path.
std::string fuzz_write_file(const char* name, const uint8_t* data, size_t size);

// A stream that throws its output away (opened once).
FILE* fuzz_null_stream();

// Standard output goes to /dev/null while one of these lives, so the
// programs' reports neither slow the fuzzer nor fill the test log.
class QuietStdout {
  public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

// Storage of the serial queues for the fuzz runs.  The driver never gives a
// queue's storage back (a program allocates its queues once); across
// millions of runs in one process that would exhaust memory, so the fuzz
// executables give q_alloc its blocks (q_set_storage) and release the blocks
// of earlier runs here.
// Call it only when no queue of an earlier run is in use any more.
void fuzz_release_queues();

// pc_reset for the targets: counts the machines built, so a target that
// keeps a machine between runs knows when another target replaced it (the
// regression test runs all targets in one process).
struct PcConfig;
void fuzz_pc_reset(PcConfig cfg);
uint32_t fuzz_machine_generation();

// The console on a fresh stand-in PC with the virtual clock, as the console
// tests set it up: COM1 an idle scripted line, COM2 the simulated PDP-11
// (sim true) or a scripted line, headless screen and keyboard, console.ini of
// the current directory (an InScratchDir must be alive).  Gives the scripted line of COM2 (nullptr
// for the simulated PDP-11).  Aborts when the console does not start.
class ScriptedLine;
ScriptedLine* fuzz_console_boot(bool sim);

// The console on a scripted far end kept from one run to the next (starting
// one costs more than most runs), booted again when another target replaced
// the machine.  Each call starts from an empty capture at the window's first
// cell.  Needs an InScratchDir alive.
ScriptedLine* fuzz_console_scripted();

// What the line capture and term_win always keep, whatever arrived: both
// buffers terminated within their 81 bytes, the length within 80, the two
// buffers apart, the output position inside the window.
void fuzz_check_capture();

// The console's log in the scratch directory for the length of one run,
// when wanted: opened (and checked) at construction, closed and removed at
// the end.
class FuzzLog {
  public:
    explicit FuzzLog(bool wanted);
    ~FuzzLog();
    FuzzLog(const FuzzLog&) = delete;
    FuzzLog& operator=(const FuzzLog&) = delete;

  private:
    bool open_;
    std::string path_;
};

// Drains what the far end still has on its way, checking the capture after
// every drain; each round takes at least one character or ends on a silent
// line, so more than size + 8 rounds is a hang.
void fuzz_drain_line(ScriptedLine* peer, size_t size);
