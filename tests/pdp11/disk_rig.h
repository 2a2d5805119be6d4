// A simulated PDP-11 with disk images in a scratch folder, running small
// driver programs on the virtual clock: the machine is given time as the
// host loop gives it, up to its next event, until the program halts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pdp11/pdp11_machine.h"
#include "tests/pdp11/pdp11_asm.h"

struct DiskRig {
    std::string dir;
    std::unique_ptr<Pdp11Machine> machine;

    DiskRig() {
        std::string tmpl = ::testing::TempDir() + "/disk_rig.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = tmpl;
    }
    ~DiskRig() {
        machine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A file of `bytes` bytes; byte i holds f(i).
    template <typename F>
    std::string image(const std::string& name, size_t bytes, F f) const {
        std::vector<char> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = char(f(i));
        std::ofstream out(path(name), std::ios::binary);
        out.write(data.data(), std::streamsize(data.size()));
        return path(name);
    }
    std::string image(const std::string& name, size_t bytes) const {
        return image(name, bytes, [](size_t) { return 0; });
    }
    // How many bytes of the file differ from f(i).
    template <typename F>
    size_t changed(const std::string& name, F f) const {
        const std::vector<uint8_t> img = file(name);
        size_t n = 0;
        for (size_t i = 0; i < img.size(); ++i)
            n += img[i] != uint8_t(f(i));
        return n;
    }
    std::vector<uint8_t> file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Builds the machine from the options; false with *error as at start.
    bool boot(const std::string& options, std::string* error = nullptr,
              std::vector<std::string>* notices = nullptr) {
        SimOptions o;
        std::string why;
        if (!target_parse_options(options, &o, &why)) {
            if (error) *error = why;
            return false;
        }
        machine = std::make_unique<Pdp11Machine>(o, nullptr);
        if (!machine->attach_disks(o, &why, notices)) {
            if (error) *error = why;
            return false;
        }
        return true;
    }

    void deposit(const asm11::Asm& a) {
        for (const auto& [addr, w] : a.words())
            machine->write(addr, w);
    }
    uint16_t word(uint32_t addr) const {
        uint16_t v = 0;
        machine->read(addr, &v);
        return v;
    }
    void set_word(uint32_t addr, uint16_t v) { machine->write(addr, v); }
    // A register as ODT sees it, by its 16-bit program address.
    uint16_t reg16(uint16_t addr) const { return word(machine->unmapped(addr)); }
    void set_reg16(uint16_t addr, uint16_t v) { set_word(machine->unmapped(addr), v); }

    // The start of a driver program at `at`: the stack, the controller's
    // interrupt vector leading to `out`, priority 0.
    static asm11::Asm driver_start(uint16_t at, uint16_t vector, uint16_t out) {
        using namespace asm11;
        Asm a(at);
        a.op(MOV, IMM(01000), R(SP));
        a.op(MOV, IMM(uint16_t(out - 6)), ABS(vector));
        a.op(MOV, IMM(0340), ABS(uint16_t(vector + 2)));
        a.op(CLR, ABS(0177776));
        return a;
    }
    // Its end: WAIT until the interrupt, whose handler (just before `out`)
    // goes on at `out` wherever it came, so that a completion before the
    // WAIT is not missed.  The caller then assembles what `out` does.
    static void driver_wait(asm11::Asm& a, uint16_t out) {
        using namespace asm11;
        int wait = a.label();
        a.bind(wait);
        a.op(WAIT);
        a.branch(BR, wait);
        a.org(uint16_t(out - 6));
        a.op(MOV, IMM(out), DEF(SP));
        a.op(RTI);
    }
    // Deposits the program, runs it from pc and returns the machine time
    // it took (EXPECTs that it halted).
    uint64_t run_program(const asm11::Asm& a, uint16_t pc) {
        deposit(a);
        const uint64_t t0 = machine->time_ns();
        EXPECT_TRUE(run(pc)) << "the function never finished";
        return machine->time_ns() - t0;
    }

    // Runs from pc (without a bus init, so the controllers keep their
    // state) until the program halts; false when it is still running after
    // limit_ns of machine time.
    bool run(uint16_t pc, uint64_t limit_ns = 60000000000ull) {
        machine->set_reg(7, pc);
        machine->proceed();
        const uint64_t end = machine->time_ns() + limit_ns;
        uint64_t now = machine->time_ns();
        while (machine->running()) {
            const uint64_t next = machine->next_run_ns();
            if (next == UINT64_MAX || next > end) return false;
            now = std::max(now, next);
            machine->run_until(now);
        }
        return true;
    }
    // Lets the halted machine's devices run on to at_ns.
    void idle_until(uint64_t at_ns) { machine->run_until(at_ns); }
};
