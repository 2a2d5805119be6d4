#include "lines/portlist.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // By name, the number at the end by its value: ttyS2 before ttyS10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const size_t ea = a.find_last_not_of("0123456789") + 1;
        const size_t eb = b.find_last_not_of("0123456789") + 1;
        const int c = a.compare(0, ea, b, 0, eb);
        if (c != 0) return c < 0;
        if (a.size() - ea != b.size() - eb) return a.size() - ea < b.size() - eb;
        return a < b;
    });
    return names;
}

std::string link_target(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return "";
    buf[n] = '\0';
    return buf;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The driver /sys names for tty device name, or "".
// Newer kernels put the serial core's own port and controller devices
// (driver "port" on the serial-base bus) between the tty and the hardware's
// driver, which then sits two levels up.
std::string driver_of(const std::string& sys_root, const std::string& name) {
    const std::string device = sys_root + "/class/tty/" + name + "/device";
    const std::string driver = link_target(device + "/driver");
    if (driver.find("/serial-base/") == std::string::npos) return base_name(driver);
    return base_name(link_target(device + "/../../driver"));
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// A ttyS whose UART the kernel detected: its type attribute is not 0.
bool uart_present(const std::string& sys_root, const std::string& name) {
    std::ifstream type(sys_root + "/class/tty/" + name + "/type");
    int value = 0;
    return type >> value && value != 0;
}

}  // namespace

int line_list_ports(FILE* out, const char* dev_root, const char* sys_root) {
    const std::string dev = dev_root, sys = sys_root;
    int lines = 0;
    const std::string by_id = dev + "/serial/by-id";
    for (const std::string& n : entries(by_id)) {
        const std::string target = link_target(by_id + "/" + n);
        std::fprintf(out, "%s/%s -> %s\n", by_id.c_str(), n.c_str(), target.c_str());
        ++lines;
    }
    for (const std::string& n : entries(dev)) {
        const bool usb = starts_with(n, "ttyUSB") || starts_with(n, "ttyACM");
        if (!usb && !(starts_with(n, "ttyS") && uart_present(sys, n))) continue;
        const std::string driver = driver_of(sys, n);
        if (driver.empty())
            std::fprintf(out, "%s/%s\n", dev.c_str(), n.c_str());
        else
            std::fprintf(out, "%s/%s (%s)\n", dev.c_str(), n.c_str(), driver.c_str());
        ++lines;
    }
    if (lines == 0) std::fputs("no serial devices found\n", out);
    std::fflush(out);
    return lines;
}
