// --list-ports over a made-up /dev and /sys: the by-id links with their
// targets, USB and ACM devices with their drivers, and only the ttyS ports
// whose UART the kernel found.
#include "lines/portlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Checks the port listing against a throwaway directory tree instead of the host's real devices.
// SetUp makes a fresh root with empty dev and sys folders, each test fills them through tty(),
// file() and mkdirs(), and list() then runs the lister on both paths and returns its text and line
// count. TearDown deletes the tree.
class PortList : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "/portlist_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so root may only be taken from pattern afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dev = root + "/dev";
        sys = root + "/sys";
        mkdir(dev.c_str(), 0755);
        mkdir(sys.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". Results are ignored
    // because parents often exist already.
    void mkdirs(const std::string& path) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
    void file(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // A tty device node stand-in and its /sys entry with a driver link.
    void tty(const std::string& name, const char* driver, const char* type) {
        file(dev + "/" + name, "");
        const std::string cls = sys + "/class/tty/" + name;
        mkdirs(cls + "/device");
        if (driver) {
            const std::string target = std::string("/drivers/") + driver;
            // The link's target is never created here; the expected "(ftdi_sio)" needs only the
            // last part of its path.
            ASSERT_EQ(symlink(target.c_str(), (cls + "/device/driver").c_str()), 0);
        }
        if (type) file(cls + "/type", type);
    }
    std::string list(int* lines) {
        char* buf = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buf, &size);
        *lines = line_list_ports(out, dev.c_str(), sys.c_str());
        // buf and size are only dependable once the stream is flushed or closed, so this must
        // precede the copy.
        std::fclose(out);
        std::string text(buf, size);
        std::free(buf);
        return text;
    }
    std::string root, dev, sys;
};

TEST_F(PortList, NamesWhatIsThereAndSkipsUartsNobodyFound) {
    mkdirs(dev + "/serial/by-id");
    ASSERT_EQ(symlink("../../ttyUSB0", (dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0").c_str()),
              0);
    tty("ttyUSB0", "ftdi_sio", nullptr);
    tty("ttyACM1", "cdc_acm", nullptr);
    tty("ttyS0", "serial8250", "4\n");
    tty("ttyS1", "serial8250", "0\n");  // no UART at that address
    tty("ttyS10", nullptr, "4\n");
    file(dev + "/tty0", "");
    file(dev + "/null", "");
    int lines = 0;
    // The by-id link comes first, then names in character order, not creation order: ttyS10 before
    // ttyUSB0. Without a driver link the parentheses are absent.
    EXPECT_EQ(list(&lines), dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0 -> ../../ttyUSB0\n" +
                                dev + "/ttyACM1 (cdc_acm)\n" + dev + "/ttyS0 (serial8250)\n" + dev +
                                "/ttyS10\n" + dev + "/ttyUSB0 (ftdi_sio)\n");
    EXPECT_EQ(lines, 5);
}

TEST_F(PortList, NoneFound) {
    tty("ttyS0", "serial8250", "0\n");
    // Starting at -1 shows that the 0 came from the call; the notice itself is not counted.
    int lines = -1;
    EXPECT_EQ(list(&lines), "no serial devices found\n");
    EXPECT_EQ(lines, 0);
}

}  // namespace
