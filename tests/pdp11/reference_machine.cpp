/*
 * Runs a RefProgram on the simulated PDP-11 in this process, or a list of them on SIMH's pdp11 as
 * a child process, and reduces both to a RefState so that they can be compared entry by entry. The
 * model is loaded and read through its own calls. SIMH is driven by a generated command script,
 * and its printed output is parsed back into states. Both paths start from cleared memory and use
 * the same register names and physical addresses as map keys, so a change to one path usually
 * needs its match in the other.
 */
#include "tests/pdp11/reference_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "pdp11/pdp11_machine.h"

namespace {

// The first six must stay R0 to R5 in order, because ref_run_model indexes them by register
// number. The names are also SIMH examine commands, and must match what it prints.
const char* const kRegNames[] = {"R0",  "R1",  "R2", "R3",  "R4",   "R5",   "SP",
                                 "KSP", "USP", "PC", "PSW", "MMR0", "MMR2", "MMR3"};

std::string octal(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%" PRIo32, v);
    return buf;
}

constexpr uint32_t kBlock = 01000;

// The 512-byte blocks a program has words in or compares.
std::set<uint32_t> memory_blocks(const RefProgram& p) {
    // Division rounds an address down to its block: 01234 gives 01000. The range 0 to 03776 gives
    // blocks 0, 01000, 02000 and 03000.
    std::set<uint32_t> blocks;
    for (const auto& [a, w] : p.memory)
        blocks.insert(a / kBlock * kBlock);
    for (const auto& [first, last] : p.compare)
        for (uint32_t b = first / kBlock * kBlock; b <= last; b += kBlock)
            blocks.insert(b);
    return blocks;
}

}  // namespace

RefState ref_run_model(const RefProgram& p, std::FILE* trace) {
    SimOptions o;
    o.bits = 22;
    o.mmu = true;
    o.clock_hz = 0;
    Pdp11Machine m(o, nullptr);
    for (uint32_t a = 0; a < m.memory_bytes(); a += 2)
        m.write(a, 0);
    for (const auto& [a, w] : p.memory)
        m.write(a, w);
    Pdp11Cpu& cpu = m.cpu();
    for (int i = 0; i < 6; ++i)
        cpu.set_reg(i, p.regs[i]);
    cpu.set_psw(p.psw);
    // Stack pointers are chosen by processor mode: 0 is kernel, 3 is user.
    cpu.set_stack_pointer(0, p.ksp);
    cpu.set_stack_pointer(3, p.usp);
    cpu.set_reg(7, p.pc);
    m.proceed();
    if (trace) {
        // One instruction per call: the PC, the word there, R0-R6 and the PSW.
        uint64_t t = 0;
        // Tracing stops after 5000 instructions; the loop below then carries the program on to its
        // end.
        for (int i = 0; m.running() && i < 5000; ++i) {
            uint16_t ir = 0;
            m.read(cpu.reg(7), &ir);
            std::fprintf(trace, "%06o %06o ", cpu.reg(7), ir);
            t += m.ns_per_instruction();
            m.run_until(t);
            for (int r = 0; r < 7; ++r)
                std::fprintf(trace, " %06o", cpu.reg(r));
            std::fprintf(trace, "  %06o\n", cpu.psw());
        }
    }
    // Time for 1000 instructions. The limit is checked only between such slices, so a run may pass
    // it slightly. The bound on n, 210 slices, ends the loop when the instruction count stands
    // still.
    const uint64_t step = 1000ull * m.ns_per_instruction();
    // A processor left waiting (WAIT with no interrupt to come) counts as
    // stopped by the limit too.
    for (uint64_t t = step, n = 0;
         m.running() && cpu.instructions() < REF_STEP_LIMIT && n < REF_STEP_LIMIT / 1000 + 10;
         t += step, ++n)
        m.run_until(t);

    RefState s;
    s.halted = !m.running();
    s.stop = s.halted ? "HALT" : "step limit";
    for (int i = 0; i < 6; ++i)
        s.regs[kRegNames[i]] = cpu.reg(i);
    // SP is the stack pointer in use at the stop, while KSP and USP are those of fixed modes.
    s.regs["SP"] = cpu.reg(6);
    s.regs["KSP"] = cpu.stack_pointer(0);
    s.regs["USP"] = cpu.stack_pointer(3);
    s.regs["PC"] = cpu.reg(7);
    s.regs["PSW"] = cpu.psw();
    uint16_t v = 0;
    // Offsets within the I/O page: 017572 is the register that programs address as 0177572.
    m.read(m.iopage_base() + 017572, &v);
    s.regs["MMR0"] = v;
    m.read(m.iopage_base() + 017576, &v);
    s.regs["MMR2"] = v;
    m.read(m.iopage_base() + 012516, &v);
    s.regs["MMR3"] = v;
    for (const auto& [first, last] : p.compare) {
        for (uint32_t a = first; a <= last; a += 2) {
            m.read(a, &v);
            s.memory[a] = v;
        }
    }
    return s;
}

bool ref_simh_available() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory.
        std::string f = (dir.empty() ? "." : dir) + "/pdp11";
        if (access(f.c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::vector<RefState> ref_run_simh(const std::vector<RefProgram>& programs, std::string* error) {
    char script_path[] = "/tmp/kelmo_simh_XXXXXX";
    int fd = mkstemp(script_path);
    if (fd < 0) {
        *error = "cannot create a script file";
        return {};
    }
    close(fd);
    {
        // The inner scope closes the stream, so the whole script is on disk before pdp11 opens it.
        std::ofstream s(script_path);
        // The 11/23+ with 256 KB, as the simulated 22-bit machine; no
        // floating point, as that processor has none fitted.
        s << "set cpu 11/23+\nset cpu nofpp\nset cpu 256K\n";
        // Memory is cleared where the program before and this one have
        // words or compare ranges, in blocks of 512 bytes (clearing all of
        // it for every program would take most of the run).
        std::set<uint32_t> previous;
        for (size_t i = 0; i < programs.size(); ++i) {
            const RefProgram& p = programs[i];
            std::set<uint32_t> blocks = memory_blocks(p);
            std::set<uint32_t> clear = previous;
            clear.insert(blocks.begin(), blocks.end());
            previous = blocks;
            s << "reset all\n";
            for (uint32_t b : clear)
                s << "d " << octal(b) << '-' << octal(b + kBlock - 2) << " 0\n";
            // These must follow the clearing, which covers the same blocks.
            for (const auto& [a, w] : p.memory)
                s << "d " << octal(a) << ' ' << octal(w) << '\n';
            for (int r = 0; r < 6; ++r)
                s << "d r" << r << ' ' << octal(p.regs[r]) << '\n';
            s << "d mmr0 0\nd mmr3 0\n";
            s << "d psw " << octal(p.psw) << '\n';
            // SP gets the kernel value too, so the starting PSW has to select kernel mode.
            s << "d sp " << octal(p.ksp) << '\n';
            s << "d ksp " << octal(p.ksp) << '\n';
            s << "d usp " << octal(p.usp) << '\n';
            s << "d pc " << octal(p.pc) << '\n';
            // The marker comes directly before the step, because the parser takes the first line
            // after it that is not a value as the stop reason.
            s << "echo ==== " << i << '\n';
            s << "step " << REF_STEP_LIMIT << '\n';
            for (const char* r : kRegNames)
                s << "e " << r << '\n';
            for (const auto& [first, last] : p.compare)
                s << "e " << octal(first) << '-' << octal(last) << '\n';
        }
        s << "quit\n";
    }
    // With empty standard input, pdp11 cannot wait for someone to type.
    std::string cmd = std::string("pdp11 ") + script_path + " </dev/null 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        unlink(script_path);
        *error = "cannot run pdp11";
        return {};
    }
    std::vector<RefState> out;
    char line[512];
    RefState* cur = nullptr;
    while (std::fgets(line, sizeof line, f)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        if (l.rfind("==== ", 0) == 0) {
            out.emplace_back();
            // Growing the vector may move its elements, so cur is taken afresh after each
            // addition.
            cur = &out.back();
            continue;
        }
        if (!cur) continue;
        size_t colon = l.find(":\t");
        if (colon == std::string::npos) {
            // The reason it stopped: "HALT instruction, PC: ...", "Step expired, ...".
            if (!l.empty() && cur->stop.empty()) {
                cur->stop = l;
                cur->halted = l.rfind("HALT instruction", 0) == 0;
            }
            continue;
        }
        std::string name = l.substr(0, colon);
        uint32_t value = uint32_t(std::strtoul(l.c_str() + colon + 2, nullptr, 8));
        // Memory lines begin with an octal digit, register lines with a letter: "1000:", a tab and
        // "012737" stores 012737 at address 01000.
        if (!name.empty() && name[0] >= '0' && name[0] <= '7')
            cur->memory[uint32_t(std::strtoul(name.c_str(), nullptr, 8))] = uint16_t(value);
        else
            cur->regs[name] = uint16_t(value);
    }
    pclose(f);
    // KELMO_REF_KEEP keeps the script for running pdp11 by hand.
    if (std::getenv("KELMO_REF_KEEP"))
        std::fprintf(stderr, "SIMH script kept in %s\n", script_path);
    else
        unlink(script_path);
    // One marker is expected per program, so a pdp11 that fails to start or ends early shows up
    // here as a short count.
    if (out.size() != programs.size()) {
        *error = "pdp11 gave " + std::to_string(out.size()) + " results for " +
                 std::to_string(programs.size()) + " programs";
        return {};
    }
    return out;
}
