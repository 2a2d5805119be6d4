// The same small disk driver run on this machine's RLV12 and on SIMH's
// pdp11 (an 11/23+ with an RL02 attached to an image): the status and
// register words it keeps, the data it reads back and the image it leaves
// must be the same.  Skipped without SIMH.  Kept difference: a drive
// without an image is absent here (its functions end with OPI, as with no
// drive on the cable), where SIMH answers as for a drive without a
// cartridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/pdp11/disk_rig.h"
#include "tests/pdp11/reference_machine.h"

namespace {

using namespace asm11;

constexpr uint16_t RLCS = 0174400, RLBA = 0174402, RLDA = 0174404, RLMP = 0174406;
constexpr uint16_t PROGRAM = 02000, HANDLER = 01500, CONT = 01600, RESULTS = 07000, SOURCE = 010000,
                   BACK = 020000;
constexpr int RESULT_WORDS = 40;

// The driver: each function is started with its interrupt enabled and
// waited for with WAIT; the interrupt handler goes on at the address in
// CONT (so a completion before the WAIT is not missed).  Every register
// word worth comparing is stored in RESULTS, one after the other.
class Driver {
  public:
    Driver() : a_(PROGRAM) {
        a_.op(MOV, IMM(01000), R(SP));
        a_.op(MOV, IMM(HANDLER), ABS(0160));
        a_.op(MOV, IMM(0340), ABS(0162));
        a_.op(CLR, ABS(0177776));
        a_.op(MOV, IMM(RESULTS), R(5));
    }
    // RL: BA, DA, MP, then CS; CRDY by interrupt.
    void rl(uint16_t function, uint16_t ba, uint16_t da, uint16_t mp) {
        a_.op(MOV, IMM(ba), ABS(RLBA));
        a_.op(MOV, IMM(da), ABS(RLDA));
        a_.op(MOV, IMM(mp), ABS(RLMP));
        start(RLCS, uint16_t(function | 0100));
    }
    // Waits until the selected RL drive is ready (after a seek).
    void rl_drive_ready() {
        int loop = a_.label();
        a_.bind(loop);
        a_.op(BIT, IMM(1), ABS(RLCS));
        a_.branch(BEQ, loop);
    }
    // Keeps the word at addr.
    void keep(uint16_t addr) { a_.op(MOV, ABS(addr), INC(5)); }
    void keep_masked(uint16_t addr, uint16_t mask) {
        a_.op(MOV, ABS(addr), R(0));
        a_.op(BIC, IMM(uint16_t(~mask)), R(0));
        a_.op(MOV, R(0), INC(5));
    }
    Asm finish() {
        a_.op(HALT);
        a_.org(HANDLER);
        a_.op(MOV, ABS(CONT), DEF(SP));
        a_.op(RTI);
        return a_;
    }

  private:
    uint16_t set_cont() {
        a_.op(MOV, IMM(0), ABS(CONT));
        return uint16_t(a_.here() - 4);
    }
    void wait_here() {
        int wait = a_.label();
        a_.bind(wait);
        a_.op(WAIT);
        a_.branch(BR, wait);
    }
    void start(uint16_t csr, uint16_t value) {
        int cont = a_.label();
        const uint16_t at = set_cont();
        a_.op(MOV, IMM(value), ABS(csr));
        wait_here();
        a_.bind(cont);
        a_.patch(at, a_.at(cont));
    }
    Asm a_;
};

uint16_t chs(int c, int h, int s) {
    return uint16_t(c << 7 | h << 6 | s);
}

Asm driver_program() {
    Driver d;
    // RL02 in drive 0: status with reset, seek, write 300 words, read
    // header (cylinder and head; the sector depends on timing), read them
    // back, write check, status.
    d.rl(04, 0, 013, 0);
    d.keep(RLCS);
    d.keep(RLMP);
    d.rl(06, 0, uint16_t(3 << 7 | 020 | 04 | 1), 0);
    d.rl_drive_ready();
    d.keep_masked(RLCS, 0177577);
    d.rl(012, SOURCE, chs(3, 1, 5), uint16_t(-300));
    d.keep(RLCS);
    d.keep(RLBA);
    d.keep(RLDA);
    d.keep(RLMP);
    d.rl(010, 0, 0, 0);
    d.keep(RLCS);
    d.keep_masked(RLMP, 0177700);
    d.keep(RLMP);
    d.rl(014, BACK, chs(3, 1, 5), uint16_t(-300));
    d.keep(RLCS);
    d.keep(RLBA);
    d.keep(RLDA);
    d.keep(RLMP);
    d.rl(02, SOURCE, chs(3, 1, 5), uint16_t(-300));
    d.keep(RLCS);
    d.rl(04, 0, 03, 0);
    d.keep(RLMP);
    // A header that is not there: the wrong cylinder.
    d.rl(014, BACK, chs(4, 1, 5), uint16_t(-1));
    d.keep(RLCS);
    return d.finish();
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    std::vector<uint16_t> results, back;
    std::vector<uint8_t> rl;
};

Outcome run_here(DiskRig& rig, const Asm& program, const std::string& rl) {
    EXPECT_TRUE(rig.boot("rl0=" + rl));
    // Zero where SIMH's memory is zero.
    for (uint32_t a = RESULTS; a < RESULTS + 2 * RESULT_WORDS; a += 2)
        rig.set_word(a, 0);
    for (uint32_t a = BACK; a < BACK + 01200; a += 2)
        rig.set_word(a, 0);
    for (uint32_t i = 0; i < 300; ++i)
        rig.set_word(SOURCE + 2 * i, uint16_t(i * 0411 + 7));
    rig.deposit(program);
    EXPECT_TRUE(rig.run(PROGRAM));
    Outcome o;
    for (uint32_t i = 0; i < RESULT_WORDS; ++i)
        o.results.push_back(rig.word(RESULTS + 2 * i));
    for (uint32_t i = 0; i < 0500; ++i)
        o.back.push_back(rig.word(BACK + 2 * i));
    rig.machine.reset();
    o.rl = read_file(rl);
    return o;
}

bool run_simh(const Asm& program, const std::string& rl, const std::string& script_path,
              Outcome* o) {
    {
        std::ofstream s(script_path);
        s << "set cpu 11/23+\nset cpu 256K\n";
        s << "attach rl0 " << rl << "\n";
        for (uint32_t i = 0; i < 300; ++i)
            s << "dep " << std::oct << (SOURCE + 2 * i) << ' ' << uint16_t(i * 0411 + 7) << '\n';
        for (const auto& [addr, w] : program.words())
            s << "dep " << std::oct << addr << ' ' << w << '\n';
        // A bounded run: SIMH's disks take a few hundred instructions each.
        s << "dep pc " << std::oct << PROGRAM << "\nstep 2000000\n";
        s << "ex " << std::oct << RESULTS << '-' << (RESULTS + 2 * RESULT_WORDS - 2) << '\n';
        s << "ex " << BACK << '-' << (BACK + 2 * 0477) << '\n';
        s << "detach all\nexit\n";
    }
    const std::string cmd = "timeout 120 pdp11 " + script_path + " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    std::map<uint32_t, uint16_t> mem;
    const std::regex line(R"(^(\d+):\s+(\d+)\s*$)");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string l = out.substr(pos, end - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        std::smatch m;
        if (std::regex_match(l, m, line))
            mem[uint32_t(std::stoul(m[1], nullptr, 8))] = uint16_t(std::stoul(m[2], nullptr, 8));
        pos = end + 1;
    }
    if (std::getenv("KELMO_SIMH_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
    if (mem.empty()) {
        ADD_FAILURE() << "SIMH said:\n" << out;
        return false;
    }
    for (uint32_t i = 0; i < RESULT_WORDS; ++i)
        o->results.push_back(mem[RESULTS + 2 * i]);
    for (uint32_t i = 0; i < 0500; ++i)
        o->back.push_back(mem[BACK + 2 * i]);
    o->rl = read_file(rl);
    return true;
}

TEST(disk_simh, TheSameDriverGivesTheSameResultsOnBoth) {
    if (!ref_simh_available()) GTEST_SKIP() << "SIMH's pdp11 is not installed";
    DiskRig rig;
    const Asm program = driver_program();
    const std::string rl_here = rig.image("rl_here.img", 10485760);
    const std::string rl_simh = rig.image("rl_simh.img", 10485760);
    const Outcome here = run_here(rig, program, rl_here);
    Outcome simh;
    ASSERT_TRUE(run_simh(program, rl_simh, rig.path("script.sim"), &simh));
    for (int i = 0; i < RESULT_WORDS; ++i)
        EXPECT_EQ(here.results[size_t(i)], simh.results[size_t(i)])
            << "result word " << i << std::oct << " here " << here.results[size_t(i)] << " simh "
            << simh.results[size_t(i)];
    EXPECT_EQ(here.back, simh.back) << "RL data read back";
    EXPECT_TRUE(here.rl == simh.rl) << "the images";
    EXPECT_EQ(here.results[17], 0) << "nothing kept beyond the driver's words";
}

}  // namespace
