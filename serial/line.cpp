#include "serial/line.h"

#include <cctype>
#include <cstdio>

#include "pc/dos.h"

namespace {

// BIOS data area.
constexpr unsigned BIOS_SEG = 0x40;
constexpr unsigned BIOS_COM_TABLE = 0x00;  // 4 words: serial port base addresses
constexpr unsigned BIOS_LPT_TABLE = 0x08;  // parallel port base addresses
constexpr unsigned BIOS_EQUIPMENT = 0x10;  // equipment word

constexpr int16_t COM_SLOTS = 4;

// Divisors of the 1.8432 MHz UART clock (115200 / baud, rounded down for 110).
// `fast` marks the rates that only com_set_line_fast programs (their divisors
// fit the low byte).
struct BaudRate {
    uint32_t baud;
    uint16_t divisor;
    bool fast;
    uint8_t bios_code;  // int 14h service 0 rate code; 0xFF = the BIOS has none
};
constexpr BaudRate BAUD_RATES[] = {
    {110, 1047, false, 0},  {150, 768, false, 1},   {300, 384, false, 2},
    {600, 192, false, 3},   {1200, 96, false, 4},   {2400, 48, false, 5},
    {4800, 24, false, 6},   {9600, 12, false, 7},   {19200, 6, false, 0xFF},
    {38400, 3, true, 0xFF}, {57600, 2, true, 0xFF}, {115200, 1, true, 0xFF},
};

const BaudRate* find_rate(uint32_t baud) {
    for (const BaudRate& r : BAUD_RATES)
        if (r.baud == baud) return &r;
    return nullptr;
}

// Parity letter (upper-cased) to LCR bits 3-4 code.  -1 when not supported.
int16_t parity_code(char parity) {
    switch (std::toupper(static_cast<unsigned char>(parity))) {
        case 'N':
            return 0;
        case 'O':
            return 1;
        case 'E':
            return 3;
        default:
            return -1;
    }
}

int16_t stop_code(int16_t stop_bits) {
    if (stop_bits == 1) return 0;
    if (stop_bits == 2) return 1;
    return -1;
}

int16_t length_code(int16_t data_bits) {
    if (data_bits >= 5 && data_bits <= 8) return int16_t(data_bits - 5);
    return -1;
}

}  // namespace

int16_t com_port_count(int16_t* serial, int16_t* parallel) {
    uint16_t equipment = peek(BIOS_SEG, BIOS_EQUIPMENT);
    int16_t s = int16_t((equipment >> 9) & 7);
    if (s > COM_SLOTS) s = COM_SLOTS;
    int16_t p = int16_t((equipment >> 14) & 3);
    *serial = s;
    *parallel = p;
    return int16_t(s + p);
}

uint16_t com_port_base(int16_t index) {
    return peek(BIOS_SEG, BIOS_COM_TABLE + 2 * index);
}

uint16_t lpt_port_base(int16_t index) {
    return peek(BIOS_SEG, BIOS_LPT_TABLE + 2 * index);
}

int16_t com_set_line(int16_t port, uint16_t baud, char parity, int16_t data_bits,
                     int16_t stop_bits) {
    // Every check comes before the first write, so a refused call leaves the
    // UART untouched.
    int16_t serial, parallel;
    com_port_count(&serial, &parallel);
    if (port < 0 || port >= serial) return 0;
    uint16_t base = com_port_base(port);

    const BaudRate* rate = find_rate(baud);
    if (!rate || rate->fast) return 0;
    int16_t pc = parity_code(parity);
    int16_t sc = stop_code(stop_bits);
    int16_t lc = length_code(data_bits);
    if (pc < 0 || sc < 0 || lc < 0) return 0;

    uint8_t format = uint8_t(pc * 8 + sc * 4 + lc);
    // While the divisor latch is switched in, the receive buffer and the
    // interrupt enable register are not at their addresses: an interrupt
    // taken then would read the latch as a character, and its loop over the
    // receiver would never see the character taken.  No interrupt comes in
    // between.
    disable();
    outp(base + COM_LCR, COM_LCR_DLAB);
    outp(base + COM_DLL, rate->divisor & 0xFF);
    outp(base + COM_DLM, rate->divisor >> 8);
    outp(base + COM_LCR, format);
    enable();
    return 1;
}

int16_t com_set_line_fast(int16_t port, uint32_t baud, char parity, int16_t data_bits,
                          int16_t stop_bits) {
    if (baud <= 19200) return com_set_line(port, uint16_t(baud), parity, data_bits, stop_bits);
    const BaudRate* rate = find_rate(baud);
    if (!rate || !rate->fast) return 0;

    // The slow path checks the port and the format and writes them; only the
    // divisor is rewritten here, with the format byte put back after it.
    if (!com_set_line(port, 19200, parity, data_bits, stop_bits)) return 0;
    uint16_t base = com_port_base(port);
    disable();  // the divisor latch is switched in (see com_set_line)
    int format = inp(base + COM_LCR);
    outp(base + COM_LCR, COM_LCR_DLAB);
    outp(base + COM_DLL, rate->divisor & 0xFF);
    outp(base + COM_DLM, 0);
    outp(base + COM_LCR, format);
    enable();
    return 1;
}

namespace {

// The divisor latch and the format (LCR) of the UART at base.  Read while
// the console's receiver interrupts are live: none may come while the
// divisor latch is switched in (see com_set_line).
uint16_t read_divisor(uint16_t base, int* format) {
    disable();
    *format = inp(base + COM_LCR);
    outp(base + COM_LCR, uint8_t(*format | COM_LCR_DLAB));
    const uint16_t divisor = uint16_t(inp(base + COM_DLL) | inp(base + COM_DLM) << 8);
    outp(base + COM_LCR, uint8_t(*format));
    enable();
    return divisor;
}

}  // namespace

void com_line_text(uint16_t base, char* text, int size) {
    int format = 0;
    const uint16_t divisor = read_divisor(base, &format);
    const char parity = (format & 0x08) == 0 ? 'N' : (format & 0x10) != 0 ? 'E' : 'O';
    const int data_bits = 5 + (format & 3);
    const int stop_bits = (format & 4) != 0 ? 2 : 1;
    for (const BaudRate& r : BAUD_RATES) {
        if (r.divisor == divisor) {
            std::snprintf(text, size_t(size), "%u %d%c%d", unsigned(r.baud), data_bits, parity,
                          stop_bits);
            return;
        }
    }
    std::snprintf(text, size_t(size), "divisor %u %d%c%d", unsigned(divisor), data_bits, parity,
                  stop_bits);
}

uint32_t com_char_time_us(uint16_t base) {
    int format = 0;
    const uint32_t divisor = read_divisor(base, &format);
    if (divisor == 0) return 0;
    const uint32_t bits =
        1 + 5 + uint32_t(format & 3) + ((format & 0x08) ? 1 : 0) + ((format & 4) ? 2 : 1);
    // 115200 baud at divisor 1: a bit takes divisor / 115200 seconds.
    return (bits * divisor * 1000000u + 115199u) / 115200u;
}

void com_set_dtr_rts(uint16_t base, uint8_t bits) {
    int mcr = inp(base + COM_MCR);
    outp(base + COM_MCR, (mcr & 0xFC) | (bits & COM_MCR_DTR_RTS));
}

void com_loopback_on(uint16_t base) {
    outp(base + COM_MCR, inp(base + COM_MCR) | COM_MCR_LOOPBACK);
}

void com_loopback_off(uint16_t base) {
    outp(base + COM_MCR, inp(base + COM_MCR) & 0xEF);
}

int16_t com_break_detected(uint16_t base) {
    return (inp(base + COM_LSR) & COM_LSR_BREAK) ? 1 : 0;
}

int16_t com_fifo_enable(uint16_t base, uint8_t fcr) {
    outp(base + COM_FCR, (fcr & COM_FCR_KEEP_MASK) | COM_FCR_ENABLE);
    return (inp(base + COM_IIR) & COM_IIR_FIFOS_ON) == COM_IIR_FIFOS_ON ? 1 : 0;
}

int16_t com_fifo_probe(uint16_t base) {
    if ((inp(base + COM_IIR) & COM_IIR_FIFOS_ON) == COM_IIR_FIFOS_ON) return 2;
    outp(base + COM_FCR, COM_FCR_ENABLE);
    if ((inp(base + COM_IIR) & COM_IIR_FIFOS_ON) == COM_IIR_FIFOS_ON) {
        outp(base + COM_FCR, 0x00);
        return 1;
    }
    return 0;
}

namespace {

constexpr int BIOS_SERIAL = 0x14;

uint16_t bios_serial(uint8_t service, uint8_t al, int16_t port) {
    REGS r{};
    r.h.ah = service;
    r.h.al = al;
    r.x.dx = uint16_t(port);
    int86(BIOS_SERIAL, &r, &r);
    return r.x.ax;
}

}  // namespace

uint16_t com_bios_init(int16_t port, uint16_t baud, char parity, int16_t data_bits,
                       int16_t stop_bits) {
    const BaudRate* rate = find_rate(baud);
    if (!rate || rate->bios_code == 0xFF) return 0;
    int16_t pc = parity_code(parity);
    int16_t sc = stop_code(stop_bits);
    int16_t lc = (data_bits == 7 || data_bits == 8) ? length_code(data_bits) : -1;
    if (pc < 0 || sc < 0 || lc < 0) return 0;
    uint8_t al = uint8_t(rate->bios_code * 32 + pc * 8 + sc * 4 + lc);
    return bios_serial(0, al, port);
}

uint16_t com_bios_send(int16_t port, char ch) {
    uint16_t ax = bios_serial(1, uint8_t(ch), port);
    uint8_t ah = uint8_t(ax >> 8);
    return (ah & 0x80) ? ah : 0;
}

uint16_t com_bios_receive(int16_t port, char* ch) {
    uint16_t ax = bios_serial(2, 0, port);
    uint8_t ah = uint8_t(ax >> 8);
    if (ah == 0) *ch = char(ax & 0xFF);
    return ah;
}

uint16_t com_bios_status(int16_t port) {
    return bios_serial(3, 0, port);
}
