// The fast block-read responder: three bytes out, ten bytes of memory back.
#include <gtest/gtest.h>

#include "tests/pdp11/sim_wire.h"

namespace {

std::string request(uint16_t addr) {
    return std::string{char(0x13), char(addr >> 8), char(addr & 0377)};
}

// The bytes of n words from addr, low byte first, as the machine holds them.
std::string memory_bytes(Pdp11Machine& m, uint16_t addr, int nbytes) {
    std::string s;
    for (int i = 0; i < nbytes; ++i) {
        uint16_t a = uint16_t(addr + i), w = 0;
        if (!m.read(m.unmapped(uint16_t(a & ~1u)), &w)) w = 0177777;
        s += char((a & 1) ? w >> 8 : w & 0377);
    }
    return s;
}

TEST(target_responder, FourRequestsForOneAddressGiveFortyConsecutiveBytes) {
    SimWire wire("fast=1");
    std::string got;
    for (int i = 0; i < 4; ++i) {
        std::string group = wire.type(request(001000));
        EXPECT_EQ(group.size(), 10u);
        got += group;
    }
    EXPECT_EQ(got, memory_bytes(wire.sim.machine(), 001000, 40));
    // 012737 000101 177566: low byte first.
    EXPECT_EQ(got.substr(0, 6), std::string("\xdf\x15\x41\x00\x76\xff", 6));
}

TEST(target_responder, AFifthRequestForTheSameAddressStartsOver) {
    SimWire wire("fast=1");
    std::string first, second;
    for (int i = 0; i < 4; ++i)
        first += wire.type(request(002000));
    for (int i = 0; i < 4; ++i)
        second += wire.type(request(002000));
    EXPECT_EQ(first, memory_bytes(wire.sim.machine(), 002000, 40));
    EXPECT_EQ(second, first);
}

TEST(target_responder, ANewAddressStartsOverAndTheOldOneThenToo) {
    SimWire wire("fast=1");
    Pdp11Machine& m = wire.sim.machine();
    EXPECT_EQ(wire.type(request(003000)), memory_bytes(m, 003000, 10));
    EXPECT_EQ(wire.type(request(003000)), memory_bytes(m, 003012, 10));
    EXPECT_EQ(wire.type(request(004000)), memory_bytes(m, 004000, 10));
    EXPECT_EQ(wire.type(request(003000)), memory_bytes(m, 003000, 10));
    EXPECT_EQ(wire.type(request(003000)), memory_bytes(m, 003012, 10));
}

TEST(target_responder, ReachesTheIoPageAndOddAddresses) {
    SimWire wire("bits=18,fast=1");
    Pdp11Machine& m = wire.sim.machine();
    // 177560-177572: the console's registers, then MMR0 (I/O page at 760000).
    std::string console = wire.type(request(0177560));
    EXPECT_EQ(console, memory_bytes(m, 0177560, 10));
    EXPECT_EQ(console.substr(4, 2), std::string("\x80\x00", 2));  // XCSR 000200
    // 177600-...: words that do not answer come as 0377 bytes.
    SimWire small("bits=16,fast=1");
    EXPECT_EQ(small.type(request(0177570)),
              std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10));
    EXPECT_EQ(wire.type(request(001001)), memory_bytes(m, 001001, 10));
}

TEST(target_responder, RequestBytesAreNotSeenByOdt) {
    SimWire wire("fast=1");
    // 0x13 '1' '/' would otherwise open a location; here it is a request for 027457.
    EXPECT_EQ(wire.type(std::string("10") + request(0x2f2f) + "00/"),
              "10" + memory_bytes(wire.sim.machine(), 0x2f2f, 10) + "00/012737 ");
}

TEST(target_responder, AnswersWhileTheMachineRuns) {
    SimWire wire("fast=1");
    EXPECT_EQ(wire.type("1056G"), "1056G");  // BR .
    EXPECT_EQ(wire.type(request(005000)), memory_bytes(wire.sim.machine(), 005000, 10));
    EXPECT_EQ(wire.type("R0/"), "");
}

TEST(target_responder, WithoutFastTheRequestIsOrdinaryInput) {
    SimWire wire("fast=0");
    // 0x13 and 0x02 are control characters ODT ignores; 0x00 too.
    EXPECT_EQ(wire.type(request(001000)), "");
    EXPECT_EQ(wire.type("1000/"), "1000/012737 ");
}

}  // namespace
