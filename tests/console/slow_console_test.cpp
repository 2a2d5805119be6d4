// A console whose receiver keeps a single character and is looked at only
// every few milliseconds (the simulated PDP-11's slowrx option) at 9600
// baud: characters sent back to back are lost on it, so every word of an
// upload, a dump and a scan depends on the console typing one character
// only after the echo of the one before.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "console/logfile.h"
#include "console/odt.h"
#include "console/terminal.h"
#include "kelmo/upload.h"
#include "pc/keyboard.h"
#include "probe/probe.h"
#include "serial/driver.h"
#include "pdp11/sim_line.h"
#include "tests/console/rig.h"

namespace {

class SlowConsole : public ConsoleRig {
  protected:
    void start_slow() {
        start(RigOptions().ini(rig_port_ini(9600, 3)).pdp11("slowrx=3"));
        drain_ticks(3);
        ASSERT_EQ(cur_line[0], '@');
    }
    uint16_t word_at(uint32_t addr) {
        uint16_t w = 0;
        sim->machine().read(addr, &w);
        return w;
    }
};

// The model itself: "1000/" sent without waiting loses characters.
TEST_F(SlowConsole, BackToBackTypingLosesCharacters) {
    start_slow();
    for (char c : std::string("1000/"))
        com_send(console_port.base, uint8_t(c), 4);
    drain_ticks(4);
    EXPECT_GT(sim->rx_lost(), 0u);
}

TEST_F(SlowConsole, UploadStoresEveryWordWhereItBelongs) {
    start_slow();
    std::string file = "\n2000/000001";
    for (int i = 1; i < 32; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "\n%06o", unsigned(i * 0101 + 1));
        file += line;
    }
    write_file("up.txt", file + "\n");
    type("up.txt\r");
    EXPECT_EQ(cmd_upload(), 0) << term_text();
    EXPECT_EQ(word_at(02000), 1);
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(word_at(02000 + 2 * uint32_t(i)), uint16_t(i * 0101 + 1)) << "word " << i;
    EXPECT_EQ(word_at(02000 + 2 * 32), uint16_t(02000 + 2 * 32)) << "nothing beyond the file";
    EXPECT_EQ(sim->rx_lost(), 0u);
}

TEST_F(SlowConsole, DumpReadsEveryWord) {
    start_slow();
    last_addr = 05000;
    ASSERT_EQ(cmd_dump(), 40);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(block_buf[i], word_at(05000 + 2 * uint32_t(i))) << "word " << i;
    EXPECT_EQ(sim->rx_lost(), 0u);
}

TEST_F(SlowConsole, ScanListsEveryAddress) {
    start_slow();
    ASSERT_EQ(log_open("scan.log"), 0);
    probe_scan(017777540, 017777600);
    log_close();
    const std::string log = file("scan.log");
    for (uint32_t a : {017777546u, 017777560u, 017777562u, 017777564u, 017777566u, 017777572u,
                       017777574u, 017777576u}) {
        uint16_t w = 0;
        ASSERT_TRUE(sim->machine().read(a, &w));
        char line[24];
        std::snprintf(line, sizeof line, "%08o/%06o", unsigned(a), unsigned(w));
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing:\n" << log;
    }
    EXPECT_EQ(sim->rx_lost(), 0u);
}

}  // namespace
