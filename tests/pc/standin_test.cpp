// The video and keyboard BIOS stand-ins themselves: teletype output and
// standard output at the cursor, the int 10h and int 16h services at their
// edges, the DOS console input over the key buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/conio.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace {

constexpr uint16_t kZeroFlag = 0x40;

class pc_screen_standin : public ::testing::Test {
  protected:
    void SetUp() override {
        PcConfig cfg;
        cfg.clock = ClockMode::Virtual;
        pc_reset(std::move(cfg));
        pc_video_install(false);
        pc_keyboard_install(false);
    }
    static REGS call(int intno, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        REGS r{};
        r.x.ax = ax;
        r.x.bx = bx;
        r.x.cx = cx;
        r.x.dx = dx;
        int86(intno, &r, &r);
        return r;
    }
    static void print(const char* s) {
        pc_video_stdout_to_screen(true);
        std::fputs(s, stdout);
        std::fflush(stdout);
        pc_video_stdout_to_screen(false);
    }
    static std::string row(int r) { return pc_video_row_text(0, r); }
    static int cursor() {
        int r, c;
        pc_video_cursor(pc_video_active_page(), &r, &c);
        return r * 100 + c;
    }
};

TEST_F(pc_screen_standin, StandardOutputLandsAtTheCursorInTextMode) {
    call(0x10, 0x0200, 0, 0, 0x0503);  // cursor to row 5, column 3
    print("ab\ncd\r");
    EXPECT_EQ(row(5).substr(0, 6), "   ab ");
    EXPECT_EQ(row(6).substr(0, 3), "cd ");  // LF is CR LF, as DOS writes text
    EXPECT_EQ(cursor(), 600);
    print("x\ty\bz\a");
    EXPECT_EQ(row(6).substr(0, 10), "x       z ");  // tab to column 8, BS steps back
    EXPECT_EQ(cursor(), 609);                       // BEL moves nothing
}

TEST_F(pc_screen_standin, TeletypeKeepsAttributesWrapsAndScrolls) {
    call(0x10, 0x0941, 0x0070, 80, 0);  // row 0: 80 highlighted A
    call(0x10, 0x0200, 0, 0, 0x004E);   // row 0, column 78
    print("xyz");
    EXPECT_EQ(pc_video_cell(0, 0, 78), 0x7078);  // the cell keeps its attribute
    EXPECT_EQ(pc_video_cell(0, 0, 79), 0x7079);
    EXPECT_EQ(pc_video_cell(0, 1, 0), 0x077A);  // wrapped onto the next row
    EXPECT_EQ(cursor(), 101);

    call(0x10, 0x0200, 0, 0, 0x1800);  // bottom row
    print("last\n");
    EXPECT_EQ(row(23).substr(0, 5), "last ");  // scrolled up one line
    EXPECT_EQ(row(24), std::string(80, ' '));
    EXPECT_EQ(pc_video_cell(0, 0, 0), 0x077A);  // row 1 moved to row 0
    EXPECT_EQ(cursor(), 2400);

    // AH=0Eh directly, on page BH.
    call(0x10, 0x0E51, 0x0000);
    EXPECT_EQ(pc_video_cell(0, 24, 0) & 0xFF, 'Q');
}

TEST_F(pc_screen_standin, RedirectedStandardOutputIsLeftAlone) {
    if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal here";
    char* buf = nullptr;
    size_t n = 0;
    FILE* saved = stdout;
    stdout = open_memstream(&buf, &n);
    pc_video_install(true);  // not a terminal: no renderer, no take-over
    call(0x10, 0x0958, 0x0007, 3, 0);
    std::printf("plain\ntext");
    std::fflush(stdout);
    std::fclose(stdout);
    stdout = saved;
    EXPECT_EQ(std::string(buf, n), "plain\ntext");
    std::free(buf);
    EXPECT_EQ(row(0).substr(0, 4), "XXX ");  // the screen has only its own writes
    EXPECT_EQ(row(1), std::string(80, ' '));
}

TEST_F(pc_screen_standin, WritesAndScrollsStayInsideVideoMemory) {
    call(0x10, 0x0200, 0, 0, 0x184E);    // row 24, column 78
    call(0x10, 0x0921, 0x001F, 500, 0);  // far more than fits: stops at the page's end
    EXPECT_EQ(pc_video_cell(0, 24, 78), 0x1F21);
    EXPECT_EQ(pc_video_cell(0, 24, 79), 0x1F21);
    EXPECT_EQ(pc_video_cell(1, 0, 0), 0x0720);  // the next page is untouched
    call(0x10, 0x0200, 0, 0, 0x0050);           // column 80 is the next row's first cell
    call(0x10, 0x0942, 0x0007, 1, 0);
    EXPECT_EQ(pc_video_cell(0, 1, 0), 0x0742);
    call(0x10, 0x0200, 0, 0, 0x6400);  // row 100
    EXPECT_EQ(call(0x10, 0x0800).x.ax, 0x0720);
    call(0x10, 0x0943, 0x0007, 1, 0);  // ignored

    call(0x10, 0x0600, 0x1E00, 0x0000, 0xFFFF);  // AL=0 over an oversized rectangle: all blank
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(pc_video_cell(0, r, 0), 0x1E20) << r;
    call(0x10, 0x0701, 0x0700, 0x0A0A, 0x0505);  // upside-down rectangle: nothing
    EXPECT_EQ(pc_video_cell(0, 7, 7), 0x1E20);
}

TEST_F(pc_screen_standin, CursorShapeAndPages) {
    REGS r = call(0x10, 0x0300);
    EXPECT_EQ(r.x.cx, 0x0607);
    call(0x10, 0x0100, 0, 0x2607);
    EXPECT_FALSE(pc_video_cursor_visible());
    call(0x10, 0x0507);
    EXPECT_EQ(pc_video_active_page(), 7);
    EXPECT_EQ(call(0x10, 0x0F00).x.bx >> 8, 7);
    call(0x10, 0x0509);  // no such page: stays
    EXPECT_EQ(pc_video_active_page(), 7);
    print("p7");
    EXPECT_EQ(pc_video_row_text(7, 0).substr(0, 2), "p7");
    EXPECT_EQ(row(0).substr(0, 2), "  ");
}

TEST_F(pc_screen_standin, KeyBufferHoldsSixteenKeys) {
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(pc_keyboard_push(uint16_t(0x1E61 + i))) << i;
    EXPECT_FALSE(pc_keyboard_push(0x2D00));  // full: dropped
    REGS r = call(0x16, 0x0500, 0, 0x3002);  // AH=05h refused as well
    EXPECT_EQ(r.h.al, 1);
    EXPECT_EQ(pc_keyboard_pending(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(call(0x16, 0x0000).x.ax, 0x1E61 + i);
    EXPECT_EQ(pc_keyboard_pending(), 0);
}

TEST_F(pc_screen_standin, TypedKeysBeyondTheBufferWaitInOrder) {
    std::string pasted;
    for (int i = 0; i < 40; ++i)
        pasted.push_back(char('a' + i % 26));
    pc_keyboard_feed_bytes(pasted.data(), pasted.size());
    EXPECT_EQ(pc_keyboard_pending(), 16);
    std::string got;
    for (int i = 0; i < 40; ++i)
        got.push_back(char(call(0x16, 0x0000).x.ax & 0xFF));
    EXPECT_EQ(got, pasted);
    EXPECT_EQ(pc_keyboard_pending(), 0);
}

TEST_F(pc_screen_standin, KeyAvailableByZeroFlag) {
    REGS r = call(0x16, 0x0100);
    EXPECT_TRUE(r.x.flags & kZeroFlag);
    pc_keyboard_push(0x2D00);
    r = call(0x16, 0x0100);
    EXPECT_FALSE(r.x.flags & kZeroFlag);
    EXPECT_EQ(r.x.ax, 0x2D00);
    EXPECT_EQ(pc_keyboard_pending(), 1);
    // Reading with no key and nothing that could send one does not hang.
    call(0x16, 0x0000);
    EXPECT_EQ(call(0x16, 0x0000).x.ax, 0);
}

TEST_F(pc_screen_standin, LoneEscAfterTheWait) {
    pc_keyboard_feed_bytes("\x1b", 1);
    EXPECT_EQ(pc_keyboard_pending(), 0);  // might still become ALT-something
    REGS r = call(0x16, 0x0000);          // waits: machine time passes
    EXPECT_EQ(r.x.ax, 0x011B);
}

TEST_F(pc_screen_standin, ConsoleInputReadsTheKeyBuffer) {
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(getch(), -1);  // no key can come
    pc_keyboard_push(0x011B);
    pc_keyboard_push(0x3B00);
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(getch(), 27);
    EXPECT_EQ(getch(), 0);  // F1: 0, then its scan code
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(getch(), 0x3B);
    EXPECT_EQ(kbhit(), 0);
    pc_keyboard_feed_bytes("\xce\xb1", 2);  // alpha, 0xE0 in code page 437, is a character
    EXPECT_EQ(getch(), 0xE0);
    EXPECT_EQ(kbhit(), 0);
}

}  // namespace
