// Disks imaged from the command line, as a person runs it: kelmo on the
// built-in simulated PDP-11 with RX01 images in its drives writes one to a
// drive after asking, reads one into a file and leaves with the exit status
// the guide gives (3 when sectors did not read).  The disks turn in real
// time here; the images' bytes are checked on the virtual clock elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

constexpr size_t kRx01 = 256256;  // an RX01 disk: half the line time of an RX02

std::string image(size_t bytes) {
    std::string out(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        out[i] = char((i * 7 + i / 256) & 0377);
    return out;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Disk : public Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        std::ofstream(*scratch / "a.dsk", std::ios::binary) << image(kRx01);
        std::ofstream(*scratch / "b.dsk", std::ios::binary) << std::string(kRx01, '\0');
    }
    static std::string kelmo_with(const std::string& sim, const std::string& args) {
        return "KELMO_COM2=sim:" + sim + " kelmo --baud 115200 " + args;
    }
};

TEST_F(Disk, WritesAfterTheQuestion) {
    start(kelmo_with("rx0=a.dsk,rx1=b.dsk", "--write-disk a.dsk DX1"));
    ASSERT_TRUE(tmux->wait_for("over everything on DX1?", 30)) << tmux->screen();
    tmux->type("y\r");
    ASSERT_TRUE(tmux->wait_for("write-disk DX1: 256256 bytes from a.dsk", 250)) << tmux->screen();
    leave();
    EXPECT_EQ(read_all(*scratch / "b.dsk"), image(kRx01));
}

TEST_F(Disk, AnswerOtherThanYesWritesNothing) {
    start(kelmo_with("rx0=a.dsk,rx1=b.dsk", "--write-disk a.dsk DX1"));
    ASSERT_TRUE(tmux->wait_for("over everything on DX1?", 30)) << tmux->screen();
    tmux->type("n\r");
    ASSERT_TRUE(tmux->wait_for("not confirmed; nothing written", 30)) << tmux->screen();
    tmux->keys({"M-x"});
    finish(1);
    EXPECT_EQ(read_all(*scratch / "b.dsk"), std::string(kRx01, '\0'));
}

// The whole read from the command line, and its exit status.
TEST_F(Disk, SectorsThatDidNotReadGiveStatusThree) {
    start(kelmo_with("rx0=a.dsk,rx0bad=3/7", "--read-disk DX0 copy.dsk"));
    ASSERT_TRUE(tmux->wait_for("1 sectors did not read", 200)) << tmux->screen();
    tmux->keys({"M-x"});
    finish(3);
    std::string want = image(kRx01);
    want.replace((3 * 26 + 6) * 128, 128, 128, '\0');
    EXPECT_EQ(read_all(*scratch / "copy.dsk"), want);
    EXPECT_NE(read_all(*scratch / "copy.dsk.bad").find("track 3 sector 7 block 21"),
              std::string::npos);
}

}  // namespace
}  // namespace e2e
