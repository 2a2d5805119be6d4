// Runs code in a scratch directory with standard output captured, so the
// map test and the device database (which read files from the current
// directory and print with printf) can be checked byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

class ScratchDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file in the scratch directory.
    void write_file(const std::string& name, const std::string& text);
    // Runs fn and returns what it wrote to standard output.
    std::string capture_stdout(const std::function<void()>& fn);

    std::string dir_;
    std::string old_cwd_;
};
