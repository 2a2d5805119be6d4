// A fresh stand-in PC with headless video and scripted keys for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PcConfig cfg;
        cfg.clock = ClockMode::Virtual;
        pc_reset(std::move(cfg));
        pc_video_install(false);
        pc_keyboard_install(false);
    }

    // Every cell of a page, to compare whole screens.
    static std::vector<uint16_t> cells(int page = 0) {
        std::vector<uint16_t> v;
        for (int r = 0; r < 25; ++r) {
            for (int c = 0; c < 80; ++c)
                v.push_back(pc_video_cell(page, r, c));
        }
        return v;
    }
    static std::string text(int row, int col, int n, int page = 0) {
        return pc_video_row_text(page, row).substr(size_t(col), size_t(n));
    }
    static uint8_t attr(int row, int col, int page = 0) {
        return uint8_t(pc_video_cell(page, row, col) >> 8);
    }
    // Fills page 0 with a pattern of characters and attributes that no
    // operation writes, so every changed cell shows.
    static void fill_pattern();
};

// Standard output lands on the screen while one of these lives (the key bar
// and the error line are printed there); test failures still print normally
// once it is gone.
struct StdoutToScreen {
    StdoutToScreen() { pc_video_stdout_to_screen(true); }
    ~StdoutToScreen() { pc_video_stdout_to_screen(false); }
};
