/*
 * Sets up the machine and console a test runs on and gives tests short ways to type keys, feed
 * bytes and let time pass. boot chooses the far end of COM2, start runs the console's start-up on
 * top of it, and start_at_odt goes on to ODT's prompt. The helpers work through the raw pointers
 * that boot sets, so a boot must come first.
 */
#include "tests/console/rig.h"

#include <regex>

#include "console/terminal.h"
#include "kelmo/console.h"
#include "kelmo/upload.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/sim_backend.h"
#include "pdp11/sim_line.h"

void ConsoleRig::SetUp() {
    console_reset();
    ASSERT_TRUE(scratch_.enter("kelmo-console-"));
    dir = scratch_.dir;
}

void ConsoleRig::TearDown() {
    console_reset();
    pc_video_stdout_to_screen(false);
    scratch_.leave();
}

void ConsoleRig::boot(const RigOptions& options) {
    if (!options.console_ini.empty()) write_file("console.ini", options.console_ini);
    peer = nullptr;
    tap = nullptr;
    sim = nullptr;
    std::unique_ptr<LineBackend> com2;
    if (options.com2) {
        if (options.sim) {
            std::string error;
            auto made = target_make_sim(options.sim_options, &error);
            ASSERT_NE(made, nullptr) << error;
            // sim and tap do not own: the line moves into the TapLine and that into com2, so each
            // address is taken before its move.
            sim = dynamic_cast<SimLine*>(made.get());
            ASSERT_NE(sim, nullptr);
            auto t = std::make_unique<TapLine>(std::move(made));
            tap = t.get();
            com2 = std::move(t);
        } else {
            auto s = std::make_unique<ScriptedLine>();
            peer = s.get();
            com2 = std::move(s);
        }
    }
    RigMachine machine;
    machine.start_tick = options.start_tick;
    machine.com2_chip = options.com2_chip;
    machine.stdout_on_screen = options.stdout_on_screen;
    rig_boot(std::move(com2), machine);
}

void ConsoleRig::start(const RigOptions& options) {
    boot(options);
    char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(console_start(1, argv), -1);
    ASSERT_NE(term_win, nullptr);
}

// Needs options with pdp11(): with a ScriptedLine tap stays null.
void ConsoleRig::start_at_odt(const RigOptions& options) {
    start(options);
    drain_ticks(3);
    ASSERT_EQ(cur_line[0], '@');
    tap->take_sent();
}

uint16_t ConsoleRig::sim_word(uint32_t addr) const {
    uint16_t w = 0;
    sim->machine().read(addr, &w);
    return w;
}

int16_t ConsoleRig::upload_file(const std::string& text, const std::string& name) {
    write_file(name, text);
    // The name is queued beforehand, so it is waiting when cmd_upload reads the keyboard.
    type(name + "\r");
    return cmd_upload();
}

void ConsoleRig::receive(const std::string& bytes) {
    peer->feed(bytes);
    odt_pump(1);
}

void ConsoleRig::drain_ticks(int ticks) {
    const uint32_t start = pc_ticks();
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFFF to 1 counts 2 ticks.
    while (pc_ticks() - start < uint32_t(ticks))
        odt_pump(1);
}

void ConsoleRig::keys(std::initializer_list<uint16_t> codes) {
    for (uint16_t c : codes)
        ASSERT_TRUE(pc_keyboard_push(c));
}

void ConsoleRig::type(const std::string& text) {
    for (char c : text)
        ASSERT_TRUE(pc_keyboard_push(uint16_t(uint8_t(c))));
}

std::string log_body(const std::string& text) {
    static const std::regex header(
        "\r\n\r\npdp11\\.log opened (Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-3][0-9] "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\r\n\r\n");
    // A header of any other form stays in the text, so a comparison with "<open>" fails.
    return std::regex_replace(text, header, "<open>");
}
