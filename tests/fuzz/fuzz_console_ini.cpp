// console.ini: the port configuration file read by cfg_read, on a machine
// with two serial ports, plus the line setting parser on its own.
#include <cstring>
#include <memory>
#include <string>

#include "lines/line_script.h"
#include "pc/machine.h"
#include "serial/config.h"
#include "serial/driver.h"
#include "serial/line.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

void check_key_line(const char* key, const char* value) {
    // Both are terminated strings within a line of the file.
    FUZZ_CHECK(std::strlen(key) >= 3 && std::strlen(key) < 80);
    FUZZ_CHECK(std::strlen(value) >= 1 && std::strlen(value) < 80);
}

// A machine with two serial ports, built when the last one built was not
// this target's.
void boot_once() {
    static uint32_t mine = 0;
    if (mine != 0 && mine == fuzz_machine_generation()) return;
    PcConfig cfg;
    cfg.clock = ClockMode::Virtual;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    cfg.com[1] = std::make_unique<ScriptedLine>();
    fuzz_pc_reset(std::move(cfg));
    mine = fuzz_machine_generation();
}

}  // namespace

KELMO_FUZZ_TARGET(console_ini) {
    boot_once();
    const std::string path = fuzz_write_file("fuzz.ini", data, size);
    SerialPort port{};
    const int16_t result = cfg_read(&port, path.c_str(), check_key_line);
    FUZZ_CHECK(result == 0 || result == 4 || result == 5);
    FUZZ_CHECK(port.port_index < 2);
    FUZZ_CHECK(port.base == com_port_base(port.port_index));
    FUZZ_CHECK(port.rx.data == nullptr || port.rx.size >= 1);
    fuzz_release_queues();

    // The baud value alone, as a NUL-terminated copy of the first line.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    text = text.substr(0, text.find('\n'));
    uint16_t baud = 0;
    char parity = 0;
    int16_t data_bits = 0, stop_bits = 0;
    const int16_t fields = cfg_parse_line(text.c_str(), &baud, &parity, &data_bits, &stop_bits);
    FUZZ_CHECK(fields >= 0 && fields <= 4);
    if (fields > 0) {
        FUZZ_CHECK(baud != 0);
        FUZZ_CHECK(parity == 'N' || parity == 'E' || parity == 'O');
        FUZZ_CHECK(data_bits >= 5 && data_bits <= 8);
        FUZZ_CHECK(stop_bits == 1 || stop_bits == 2);
    }
    return 0;
}
