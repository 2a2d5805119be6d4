// Uploads, saves and fast reads through the transfer program, on the
// simulated PDP-11 and the virtual clock: what lands in memory, what is put
// back, what the line carried, and how a bad line, ESC or a PDP-11 that
// stops answering end.
#include "console/xfer.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/state.h"
#include "console/terminal.h"
#include "console/xfer_image.h"
#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "kelmo/save.h"
#include "kelmo/upload.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/memory_image.h"
#include "pdp11/sim_line.h"
#include "screen/win.h"
#include "tests/console/rig.h"

namespace {

std::string status_row() {
    std::string row = pc_video_row_text(0, win_status_row());
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

// Words n from first: a pattern unlike power-up memory (which holds each
// word's own address), with zero words, the line's control bytes, and bytes
// the binary encoding escapes (0340, 0361, 0363, 0135-0137: it sends a byte
// 040 up) in it.
uint16_t pattern(uint32_t i) {
    static const uint16_t special[] = {0,      021,     023,     0175,   0176,    0177,
                                       017600, 0176175, 0160340, 057536, 0171761, 0157535};
    constexpr uint32_t n = sizeof special / sizeof special[0];
    return i % 7 == 0 ? special[(i / 7) % n] : uint16_t(i * 0421 + 0123);
}

std::string command_file(uint32_t first, uint32_t n, bool go = false) {
    std::string text;
    char line[32];
    std::snprintf(line, sizeof line, "%06o/%06o\n", unsigned(first), unsigned(pattern(0)));
    text += line;
    for (uint32_t i = 1; i < n; ++i) {
        std::snprintf(line, sizeof line, "%06o\n", unsigned(pattern(i)));
        text += line;
    }
    if (go) {
        std::snprintf(line, sizeof line, "!%o\n", unsigned(first));
        text += line;
    }
    return text;
}

class ConsoleXfer : public ConsoleRig {
  protected:
    void start_sim(const std::string& options = "", const std::string& ini = "") {
        RigOptions o = RigOptions().pdp11(options);
        if (!ini.empty()) o.ini(ini);
        start_at_odt(o);
    }
    int16_t upload(const std::string& text, const std::string& name = "cmd.txt") {
        return upload_file(text, name);
    }
    uint16_t word_at(uint32_t addr) const { return sim_word(addr); }
    // Memory from first for n words still holds the power-up contents.
    void expect_power_up(uint32_t first, uint32_t n) {
        for (uint32_t a = first; a < first + 2 * n; a += 2)
            ASSERT_EQ(word_at(a), target_memory_word(a)) << std::oct << "at " << a;
    }
    void expect_pattern(uint32_t first, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(word_at(first + 2 * i), pattern(i)) << std::oct << "at " << first + 2 * i;
    }
    // Where the program goes by default on this machine: the top of memory
    // below the I/O page.
    static uint32_t area() { return 0160000 - xfer_image()->length; }
};

TEST_F(ConsoleXfer, TheImageFitsTheTopKilobyte) {
    const XferImage* img = xfer_image();
    ASSERT_NE(img, nullptr) << "data/xfer.lst did not give a usable image";
    EXPECT_LE(img->length, 1024);
    EXPECT_GT(img->boot_code, 0);
    EXPECT_LT(img->main_code, img->boot);
}

// The long upload goes through the program, in binary on this clean line;
// the area it used is as it was, ODT is at its prompt, and only the
// bootstrap's words were typed at ODT.
struct PathCase {
    const char* name;
    const char* sim_options;
    const char* ini;
    const char* encoding;
};
class ConsoleXferPaths : public ConsoleXfer, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ConsoleXferPaths, UploadStoresVerifiesAndPutsTheAreaBack) {
    const PathCase& c = GetParam();
    start_sim(c.sim_options, c.ini);
    constexpr uint32_t kWords = 2048;
    EXPECT_EQ(upload(command_file(020000, kWords)), 0) << term_text();
    expect_pattern(020000, kWords);
    expect_power_up(020000 + 2 * kWords, 4);
    expect_power_up(area(), xfer_image()->length / 2);
    const std::string row = status_row();
    EXPECT_NE(row.find("upload: 2048 words in"), std::string::npos) << row;
    EXPECT_NE(row.find(std::string("stored and verified (transfer program, ") + c.encoding + ")"),
              std::string::npos)
        << row << "\n"
        << term_text();
    EXPECT_FALSE(xfer_running());
    EXPECT_EQ(cur_line[0], '@') << term_text();
    EXPECT_FALSE(sim->machine().running());
    // Nothing of the upload was typed at ODT.
    EXPECT_EQ(tap->sent().find("20000/"), std::string::npos) << "the words went through ODT";
}

const PathCase path_cases[] = {
    {"BinaryOnACleanLine", "", "", "binary"},
    {"BinaryOnThe1120InstructionSet", "isa=1120", "", "binary"},
    {"SevenBitWhenTheLineDropsBitSeven", "", "baud 9600,N,7,1\n", "7-bit"},
    {"OnAnEleven03", "odt=kd11", "", "binary"},
    {"OnAnEleven24", "odt=kdf11u", "", "binary"},
    {"OnAnEleven23", "bits=18", "", "binary"},
};
INSTANTIATE_TEST_SUITE_P(Table, ConsoleXferPaths, ::testing::ValuesIn(path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class ConsoleXferNoise : public ConsoleXfer, public ::testing::WithParamInterface<int> {};

// A byte in a thousand changed or lost each way, with three different
// patterns of damage.
TEST_P(ConsoleXferNoise, NoiseCostsResendsNotWords) {
    start_sim("noise=1000,noisestart=" + std::to_string(GetParam()));
    constexpr uint32_t kWords = 3000;
    EXPECT_EQ(upload(command_file(010000, kWords)), 0) << term_text();
    expect_pattern(010000, kWords);
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_GT(xfer_resends(), 0u);
    EXPECT_NE(status_row().find("stored and verified (transfer program"), std::string::npos)
        << status_row();
    // A second transfer on the line that has shown damage reads the old
    // contents twice; the save comes through the program, word for word.
    ASSERT_EQ(cmd_save(010000, 010000 + 2 * (kWords - 1), "noisy.txt"), 0) << term_text();
    EXPECT_NE(status_row().find("transfer program"), std::string::npos) << status_row();
    EXPECT_EQ(file("noisy.txt"), command_file(010000, kWords));
    expect_power_up(area(), xfer_image()->length / 2);
}

// A save short enough for ODT: blocks that break off go on, and every
// word is read twice, so that a digit the line changed does not end up in
// the file.
TEST_P(ConsoleXferNoise, SaveThroughOdtIsExact) {
    start_sim("noise=1000,noisestart=" + std::to_string(GetParam()));
    ASSERT_EQ(cmd_save(010000, 010000 + 2 * (400 - 1), "odt.txt"), 0) << term_text();
    EXPECT_EQ(status_row().find("transfer program"), std::string::npos) << status_row();
    std::string want;
    char line[32];
    for (uint32_t a = 010000; a < 010000 + 2 * 400; a += 2) {
        if (a == 010000)
            std::snprintf(line, sizeof line, "%06o/%06o\n", unsigned(a),
                          unsigned(target_memory_word(a)));
        else
            std::snprintf(line, sizeof line, "%06o\n", unsigned(target_memory_word(a)));
        want += line;
    }
    EXPECT_EQ(file("odt.txt"), want);
}

INSTANTIATE_TEST_SUITE_P(Starts, ConsoleXferNoise, ::testing::Values(1, 2, 3));

TEST_F(ConsoleXfer, ShortUploadsAndNlStayWithOdt) {
    start_sim();
    EXPECT_EQ(upload(command_file(020000, 20)), 0);
    EXPECT_NE(tap->sent().find("20000/"), std::string::npos);
    EXPECT_EQ(tap->sent().find("G"), std::string::npos) << "nothing was started";
    OptionFlags |= OPT_NO_LOADER;
    tap->take_sent();
    EXPECT_EQ(upload(command_file(030000, 400)), 0);
    expect_pattern(030000, 400);
    EXPECT_EQ(tap->sent().find("G"), std::string::npos) << "-nl: nothing was started";
}

TEST_F(ConsoleXfer, UploadOverTheProgramIsRefusedBeforeAnythingIsSent) {
    start_sim();
    const uint32_t first = area() - 100;
    EXPECT_EQ(upload(command_file(first, 400)), UPLOAD_LINE_REFUSED);
    EXPECT_TRUE(window_has("is in the transfer program's")) << term_text();
    // Only the question for the top of memory went out.
    EXPECT_EQ(tap->sent().find("G"), std::string::npos);
    expect_power_up(first, 400);
    // Elsewhere (--loader-at) it goes.
    xfer_set_place(040000);
    tap->take_sent();
    EXPECT_EQ(upload(command_file(first, 400)), 0) << term_text();
    expect_pattern(first, 400);
    expect_power_up(040000, xfer_image()->length / 2);
}

TEST_F(ConsoleXfer, GoLineStartsTheProgramAfterTheAreaIsBack) {
    start_sim();
    // A program that halts at once, after a long block of data.
    std::string text = command_file(020000, 400);
    text += "030000/000000\n!30000\n";
    EXPECT_EQ(upload(text), 1) << term_text();
    drain_ticks(4);
    EXPECT_EQ(sim->machine().reg(7), 030002) << "ran and halted";
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_NE(status_row().find("started at 30000"), std::string::npos) << status_row();
}

TEST_F(ConsoleXfer, TapeUploadsThroughTheProgram) {
    start_sim();
    // An absolute-loader tape: one data block of 600 words, the end block.
    std::string tape(4, '\0');
    auto block = [&](uint16_t addr, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> b = {1,
                                  0,
                                  uint8_t((data.size() + 6) & 0377),
                                  uint8_t((data.size() + 6) >> 8),
                                  uint8_t(addr & 0377),
                                  uint8_t(addr >> 8)};
        b.insert(b.end(), data.begin(), data.end());
        uint8_t sum = 0;
        for (uint8_t x : b)
            sum = uint8_t(sum + x);
        b.push_back(uint8_t(-sum));
        tape.append(b.begin(), b.end());
        tape.append(2, '\0');
    };
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < 600; ++i) {
        data.push_back(uint8_t(pattern(i) & 0377));
        data.push_back(uint8_t(pattern(i) >> 8));
    }
    block(020000, data);
    block(1, {});  // odd: do not start
    EXPECT_EQ(upload(tape, "prog.bin"), 0) << term_text();
    expect_pattern(020000, 600);
    EXPECT_NE(status_row().find("transfer program"), std::string::npos) << status_row();
    // A broken checksum is refused before anything is sent.
    tape[4 + 6] ^= 1;
    tap->take_sent();
    EXPECT_EQ(upload(tape, "bad.bin"), UPLOAD_LINE_REFUSED);
    EXPECT_TRUE(window_has("bad checksum")) << term_text();
    EXPECT_EQ(tap->sent(), "");
}

TEST_F(ConsoleXfer, EscStopsCleanlyWithTheAreaBack) {
    start_sim();
    // ESC once the transfer is well under way.
    size_t sent = 0;
    tap->set_hook([&](uint8_t) {
        if (++sent == 4000) pc_keyboard_push(0x011B);
    });
    EXPECT_EQ(upload(command_file(020000, 4000)), 0);
    tap->set_hook(nullptr);
    EXPECT_NE(status_row().find("stopped with ESC"), std::string::npos) << status_row();
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_FALSE(xfer_running());
    EXPECT_FALSE(sim->machine().running());
    EXPECT_EQ(cur_line[0], '@') << term_text();
}

TEST_F(ConsoleXfer, SaveWritesTheUploadFormatOnlyWhenComplete) {
    start_sim();
    const uint32_t first = 0150000;
    const uint32_t last = 0157776;  // over the program's own area, which is saved as found
    ASSERT_EQ(cmd_save(first, last, "mem.txt"), 0) << term_text();
    EXPECT_FALSE(std::filesystem::exists(dir / "mem.txt.part"));
    const std::string text = file("mem.txt");
    std::string want;
    char line[32];
    for (uint32_t a = first; a <= last; a += 2) {
        if (a == first)
            std::snprintf(line, sizeof line, "%06o/%06o\n", unsigned(a),
                          unsigned(target_memory_word(a)));
        else
            std::snprintf(line, sizeof line, "%06o\n", unsigned(target_memory_word(a)));
        want += line;
    }
    EXPECT_EQ(text, want);
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_NE(status_row().find("transfer program"), std::string::npos) << status_row();
    // What was saved uploads again.
    tap->take_sent();
    EXPECT_EQ(upload(text, "mem.txt"), UPLOAD_LINE_REFUSED) << "it covers the program's area";
}

// The PDP-11 stops answering in the middle (a halt switch, a line that
// went dead): a clear error, no file but the .part, ODT back, the area put
// back through ODT.
TEST_F(ConsoleXfer, PdpThatStopsAnsweringLeavesOnlyThePart) {
    start_sim();
    // Halted once the save has asked for a few dozen frames.
    int sent = 0;
    bool halted = false;
    tap->set_hook([&](uint8_t) {
        if (xfer_running() && ++sent == 400 && !halted) {
            sim->machine().halt();
            halted = true;
        }
    });
    EXPECT_EQ(cmd_save(0, 0137776, "mem.txt"), 1);
    EXPECT_TRUE(halted);
    tap->set_hook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "mem.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "mem.txt.part"));
    EXPECT_TRUE(window_has("kept")) << term_text();
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_EQ(cur_line[0], '@') << term_text();
    // kelmo goes on: an ALT-R works.
    cmd_registers();
    EXPECT_TRUE(window_has("RS/")) << term_text();
}

// Every dump of the old contents damaged, each in another place: the
// bytes most readings agree on are taken, and checked.
TEST_F(ConsoleXfer, DumpsDamagedEachInAnotherPlaceStillAgree) {
    start_sim();
    int dumps = 0, at = -1;
    tap->set_change_received([&](uint8_t* c) {
        if (xfer_running()) return;
        if (*c == '!') {
            ++dumps;
            at = 0;
            return;
        }
        if (at >= 0 && ++at == 10 + 40 * dumps) *c = *c == 'A' ? 'B' : 'A';
    });
    ASSERT_EQ(cmd_save(010000, 017776, "mem.txt"), 0) << term_text();
    tap->set_change_received(nullptr);
    EXPECT_EQ(dumps, 4);  // the bootstrap's "!" when it starts, and three dumps
    EXPECT_NE(status_row().find("transfer program"), std::string::npos) << status_row();
    EXPECT_EQ(file("mem.txt").substr(0, 14), "010000/010000\n");
    expect_power_up(area(), xfer_image()->length / 2);
}

// The answer to the switch to binary lost on the way, after the program
// switched: kelmo finds it answering in binary and goes on.
TEST_F(ConsoleXfer, LostAnswerToTheSwitchToBinary) {
    start_sim();
    // The request is SYNC, then its type 'B' as the nibble characters 'D'
    // and 'B'; a character of the answer after it is lost.
    std::string last;
    int lose_in = 0;
    tap->set_hook([&](uint8_t b) {
        last += char(b);
        if (last.size() > 3) last.erase(0, last.size() - 3);
        if (xfer_running() && last == "~DB" && lose_in == 0) lose_in = 12;
    });
    tap->set_lose_received([&](uint8_t) { return lose_in > 0 && --lose_in == 6; });
    ASSERT_EQ(cmd_save(010000, 017776, "mem.txt"), 0) << term_text();
    tap->set_hook(nullptr);
    tap->set_lose_received(nullptr);
    EXPECT_NE(status_row().find("transfer program binary"), std::string::npos) << status_row();
    EXPECT_EQ(file("mem.txt").substr(0, 14), "010000/010000\n");
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_EQ(tap->breaks(), 0);
}

// The G that starts the bootstrap lost on the way: typed again.
TEST_F(ConsoleXfer, LostGoIsTypedAgain) {
    start_sim();
    int lost = 0;
    tap->set_lose([&](uint8_t b) { return b == 'G' && !xfer_running() && lost++ == 0; });
    ASSERT_EQ(cmd_save(010000, 017776, "mem.txt"), 0) << term_text();
    tap->set_lose(nullptr);
    EXPECT_EQ(lost, 2);  // the G lost, and the one that started it
    EXPECT_NE(status_row().find("transfer program"), std::string::npos) << status_row();
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_EQ(cur_line[0], '@') << term_text();
}

// The answer to the quit lost on the way: the bootstrap answers instead of
// the program, and the area still goes back as it was found.
TEST_F(ConsoleXfer, QuitWhoseAnswerIsLostStillPutsTheAreaBack) {
    start_sim();
    // The binary quit is SYNC and 'Q' 040 up; its answer is six bytes.
    bool sync_sent = false;
    int to_lose = 0;
    tap->set_hook([&](uint8_t b) {
        if (sync_sent && b == 'Q' + 040 && xfer_running()) to_lose = 6;
        sync_sent = b == XFER_SYNC;
    });
    tap->set_lose_received([&](uint8_t) { return to_lose > 0 && to_lose-- > 0; });
    ASSERT_EQ(cmd_save(010000, 017776, "mem.txt"), 0) << term_text();
    tap->set_hook(nullptr);
    tap->set_lose_received(nullptr);
    EXPECT_EQ(file("mem.txt").substr(0, 14), "010000/010000\n");
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_EQ(cur_line[0], '@') << term_text();
    EXPECT_FALSE(sim->machine().running());
    // Without a BREAK, which a line may not pass (a pseudo-terminal does not).
    EXPECT_EQ(tap->breaks(), 0);
}

// Halted while the bootstrap loads the program: the region it was loading
// and the bootstrap are put back through ODT, and the upload goes through
// ODT instead.
TEST_F(ConsoleXfer, BootstrapHaltedWhileLoadingPutsEverythingBack) {
    start_sim();
    bool started = false, halted = false;
    int after = 0;
    tap->set_hook([&](uint8_t b) {
        if (b == 'G') started = true;
        if (started && !halted && ++after == 600) {
            sim->machine().halt();
            halted = true;
        }
    });
    EXPECT_EQ(upload(command_file(020000, 400)), 0) << term_text();
    tap->set_hook(nullptr);
    EXPECT_TRUE(halted);
    expect_pattern(020000, 400);
    expect_power_up(area(), xfer_image()->length / 2);
    EXPECT_EQ(cur_line[0], '@') << term_text();
}

TEST_F(ConsoleXfer, FastReadGoesThroughTheRunningProgramOnly) {
    start_sim();
    OptionFlags |= OPT_FAST_READ;
    last_addr = 01000;
    // Not running: said, and read through ODT.
    EXPECT_EQ(cmd_dump(), 40);
    EXPECT_NE(status_row().find("not running"), std::string::npos) << status_row();
    EXPECT_NE(tap->sent().find("1000/"), std::string::npos);
    // ALT-T starts it; the dump then types nothing at ODT.
    console_handle_key(KEY_ALT_T);
    ASSERT_TRUE(xfer_running()) << status_row();
    tap->take_sent();
    last_addr = 010000;
    EXPECT_EQ(cmd_dump(), 40);
    EXPECT_EQ(tap->sent().find("10000/"), std::string::npos);
    EXPECT_TRUE(window_has("00010046  010046")) << term_text();
    // Halted behind kelmo's back: the hello finds no program, and nothing
    // ODT takes as a command went down the line.
    sim->machine().halt();
    drain_ticks(2);
    tap->take_sent();
    const uint16_t before = word_at(01000);
    last_addr = 01000;
    cmd_dump();
    EXPECT_NE(status_row().find("does not answer"), std::string::npos) << status_row();
    EXPECT_EQ(word_at(01000), before);
}

}  // namespace

// On a line that damages one character in three hundred, starting and
// ending the program often fails; whatever happens, the area is as it was
// found, or the window says which of its words are not, and the operation
// is an error.
class ConsoleXferHandBack : public ConsoleXfer, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleXferHandBack, AreaAsFoundOrReported) {
    start_sim("noise=300,noisestart=" + std::to_string(GetParam()));
    int16_t r = xfer_begin(uint16_t(area()));
    if (r == XFER_OK) {
        std::vector<uint16_t> words(600);
        r = xfer_read(020000, words.data(), uint32_t(words.size()), nullptr);
        const int16_t e = xfer_end();
        if (r == XFER_OK) r = e;
    }
    EXPECT_FALSE(xfer_running());
    bool same = true;
    for (uint32_t a = area(); a < 0160000; a += 2)
        same = same && word_at(a) == target_memory_word(a);
    if (same) return;
    EXPECT_NE(r, XFER_OK) << "memory left changed, shown as success";
    EXPECT_TRUE(window_has("memory left changed") || window_has("not confirmed as found") ||
                window_has("could not put back") || window_has("does not answer a BREAK"))
        << term_text();
}

INSTANTIATE_TEST_SUITE_P(Starts, ConsoleXferHandBack, ::testing::Values(1, 2, 3, 4, 5, 6, 8, 9));
