// console.ini: key words and abbreviations, line settings (with the
// 16-bit reading of the rate), bad values, port range, queue sizes, the key
// handler, DOS text files and long lines.
#include "serial/config.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "serial/line.h"
#include "tests/serial/machine_fixture.h"

namespace {

// The line setting every port has before a case runs, so that "not
// programmed" can be told from the power-up 9600 8N1: 1200 baud, E, 7, 2.
constexpr uint16_t UNCHANGED_DIVISOR = 96;
// 0x1E holds binary 10 in bits 0-1 for 7 data bits, bit 2 for 2 stop bits, and bits 3 and 4 for
// even parity. The divisor 96 is 115200 / 1200.
constexpr uint8_t UNCHANGED_LCR = 0x1E;

// Gives a test one temporary file and a two-port machine. write_file replaces the file's contents
// and prepare starts the machine afresh, so one test can run many cases in a loop.
class serial_cfg_file : public SerialMachine {
  protected:
    std::string path;

    void SetUp() override {
        // mkstemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/serial_cfg_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Just the name is needed from here on; write_file opens the file again by its path.
        close(fd);
        path = tmpl;
        prepare();
    }
    // A fresh machine with both ports at the "unchanged" setting.
    void prepare() {
        boot(2);
        // com_set_line returns 1 on success. A failed ASSERT leaves prepare alone, so the calling
        // test would still run on.
        for (int16_t i = 0; i < 2; ++i)
            ASSERT_EQ(com_set_line(i, 1200, 'E', 7, 2), 1);
    }
    void TearDown() override {
        std::remove(path.c_str());
        SerialMachine::TearDown();
    }

    void write_file(const std::string& content) {
        // Binary mode with an explicit length passes CR LF, Ctrl-Z and a missing last line end
        // through exactly as the case spells them.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
};

// One row of the table: the file's text, what cfg_read must return, and the record and UART state
// it must leave. In the rows, 0 is success, 5 a refused value and 4 a queue that could not be
// allocated.
struct FileCase {
    const char* name;
    std::string content;
    int16_t result;
    // The rows with a bad port number start at 1, so that a port kept after the refusal can be
    // told from one reset to 0.
    uint8_t start_index;  // the record's port before the file (0 = a fresh record)
    uint8_t port_index;
    uint8_t irq;
    uint16_t divisor;  // of the UART of port_index afterwards
    // Line control afterwards: 0x03 is 8N1, 0x07 is 8N2 and 0x1A is 7E1.
    uint8_t lcr;
    // Queue sizes afterwards; 0 also means that the queue has no storage.
    uint16_t rx_size, tx_size;
};

// Divisors are 115200 / rate, rounded down: 110 baud gives 1047. A rate keeps its low 16 bits, so
// 115200 becomes 115200 - 65536 = 49664, and both spellings give divisor 1. The line is set up
// after the whole file is read: a port line after the baud line still chooses the UART, and a
// later error leaves the UART as it was. In the last two rows the first piece is 79 characters
// long (2 + 77, and 2 + 76 + 1), so the reader starts afresh right after it.
const FileCase FILE_CASES[] = {
    {"port baud irq", "port 0\nbaud 9600\nirq 4\n", 0, 0, 0, 4, 12, 0x03, 0, 0},
    {"slow rate gets 2 stop bits", "baud 300\n", 0, 0, 0, 0, 384, 0x07, 0, 0},
    {"110 baud", "baud 110\n", 0, 0, 0, 0, 1047, 0x07, 0, 0},
    {"parity and data bits", "baud 9600,e,7\n", 0, 0, 0, 0, 12, 0x1A, 0, 0},
    {"bad parity skipped", "baud 9600,X,7,2\n", 0, 0, 0, 0, 12, 0x06, 0, 0},
    {"parity words", "baud 2400,odd,8,2\n", 0, 0, 0, 0, 48, 0x0F, 0, 0},
    {"blanks before numbers", "baud 1200,n, 7,  2\n", 0, 0, 0, 0, 96, 0x06, 0, 0},
    {"blank before parity letter", "baud 9600, e\n", 0, 0, 0, 0, 12, 0x03, 0, 0},
    {"comma at the end", "baud 4800,\n", 0, 0, 0, 0, 24, 0x03, 0, 0},
    {"115200 read in 16 bits", "baud 115200\n", 0, 0, 0, 0, 1, 0x03, 0, 0},
    {"49664 means 115200", "baud 49664\n", 0, 0, 0, 0, 1, 0x03, 0, 0},
    {"38400", "baud 38400\n", 0, 0, 0, 0, 3, 0x03, 0, 0},
    {"57600 without line end", "baud 57600,o,8,1", 0, 0, 0, 0, 2, 0x0B, 0, 0},
    {"19200", "baud 19200,E,8,1\n", 0, 0, 0, 0, 6, 0x1B, 0, 0},
    {"unsupported rate", "baud 14400\n", 5, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"unsupported data bits", "baud 9600,n,4\n", 0, 0, 0, 0, 12, 0x03, 0, 0},
    {"upper case key", "BAUD 2400\n", 0, 0, 0, 0, 48, 0x03, 0, 0},
    {"abbreviated key", "bau 2400\n", 0, 0, 0, 0, 48, 0x03, 0, 0},
    {"mixed case key", "Baud 2400\n", 0, 0, 0, 0, 48, 0x03, 0, 0},
    {"too short and too long keys", "ba 2400\nbaudrate 2400\n", 0, 0, 0, 0, UNCHANGED_DIVISOR,
     UNCHANGED_LCR, 0, 0},
    {"key=value is not a key", "port=1\nbaud=2400\n", 0, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR,
     0, 0},
    {"later baud 0 cancels", "baud 9600\nbaud 0\n", 0, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0,
     0},
    {"later baud without number cancels", "baud 9600\nbaud fast\n", 0, 0, 0, 0, UNCHANGED_DIVISOR,
     UNCHANGED_LCR, 0, 0},
    {"port 1", "port 1\nbaud 9600\n", 0, 0, 1, 0, 12, 0x03, 0, 0},
    {"port after baud", "baud 9600\nport 1\n", 0, 0, 1, 0, 12, 0x03, 0, 0},
    {"tabs", "\tport\t1\n  irq \t 3\n", 0, 0, 1, 3, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"port out of range", "port 5\n", 5, 1, 1, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"port equal to the count", "port 2\n", 5, 1, 1, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"negative port", "port -1\n", 5, 1, 1, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"port not a number", "port one\n", 5, 1, 1, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"port far out of range", "port 65536\n", 5, 1, 1, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"error stops the line setup", "baud 9600\nport 9\n", 5, 0, 0, 0, UNCHANGED_DIVISOR,
     UNCHANGED_LCR, 0, 0},
    // Only a line the driver can hook is taken; 259 is no 3 in disguise.
    {"irq 9 has no stub", "irq 9\n", 5, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"irq 99", "baud 9600\nirq 99\n", 5, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"irq beyond a byte", "irq 259\n", 5, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"irq 7", "irq 7\n", 0, 0, 0, 7, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"irq not a number", "irq 4\nirq four\n", 5, 0, 0, 4, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"polled on the first port", "irq 0\n", 0, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"buffer 0", "buffer 0\n", 5, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"buffer 2048", "buffer 2048\n", 0, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 2048, 2048},
    {"ibuffer and obuffer", "ibuffer 100\nobuffer 50\n", 0, 0, 0, 0, UNCHANGED_DIVISOR,
     UNCHANGED_LCR, 100, 50},
    {"abbreviated obuffer", "obu 10\n", 0, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 10},
    {"buffer too big for 16 bits", "buffer 70000\n", 5, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR,
     0, 0},
    {"allocation refused", "ibuffer 65530\n", 4, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"bad port then buffer", "port 7\nbuffer 64\n", 5, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR,
     64, 0},
    {"ignored lines", "baud\n\n   \n; a remark\nbaud   \n# port 1\n", 0, 0, 0, 0, UNCHANGED_DIVISOR,
     UNCHANGED_LCR, 0, 0},
    {"empty file", "", 0, 0, 0, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"CR LF file", "port 1\r\nbaud 9600,e,7,1\r\nirq 3\r\n", 0, 0, 1, 3, 12, 0x1A, 0, 0},
    {"Ctrl-Z ends the file",
     "port 1\n\x1a"
     "baud 300\n",
     0, 0, 1, 0, UNCHANGED_DIVISOR, UNCHANGED_LCR, 0, 0},
    {"long remark", "; " + std::string(500, 'x') + "\nbaud 2400\n", 0, 0, 0, 0, 48, 0x03, 0, 0},
    // A line is read 79 characters at a time; what follows is a line of its
    // own, here a complete setting.
    {"rest of a long line", "; " + std::string(77, '-') + "baud 300\n", 0, 0, 0, 0, 384, 0x07, 0,
     0},
    {"just 79 characters", "; " + std::string(76, '-') + "b\nbaud 300\n", 0, 0, 0, 0, 384, 0x07, 0,
     0},
};

TEST_F(serial_cfg_file, file_cases) {
    for (const FileCase& c : FILE_CASES) {
        SCOPED_TRACE(c.name);
        // Without a new machine, the settings of the row before would hide a UART that this row
        // failed to program or wrongly changed.
        prepare();
        write_file(c.content);
        SerialPort port{};
        // A preset port needs the matching base, as a refused port line must leave both alone. A
        // fresh record starts with base 0, and the base check below makes cfg_read fill it in even
        // for an empty file.
        if (c.start_index) {
            port.port_index = c.start_index;
            port.base = bios_base(c.start_index);
        }
        EXPECT_EQ(cfg_read(&port, path.c_str(), nullptr), c.result);
        EXPECT_EQ(port.port_index, c.port_index);
        EXPECT_EQ(port.base, bios_base(c.port_index));
        EXPECT_EQ(port.irq, c.irq);
        EXPECT_EQ(pc_uart(c.port_index)->divisor(), c.divisor);
        EXPECT_EQ(pc_uart(c.port_index)->lcr(), c.lcr);
        // With two ports, 1 - index is the other one (1 gives 0, 0 gives 1). It must keep the
        // unchanged setting, so a file that programs the wrong UART or both fails here.
        Uart* other = pc_uart(1 - c.port_index);
        EXPECT_EQ(other->divisor(), UNCHANGED_DIVISOR);
        EXPECT_EQ(other->lcr(), UNCHANGED_LCR);
        EXPECT_EQ(port.rx.size, c.rx_size);
        EXPECT_EQ(port.tx.size, c.tx_size);
        // Storage and size must agree: a queue that was refused or not asked for has a null
        // pointer as well as size 0.
        EXPECT_EQ(port.rx.data != nullptr, c.rx_size != 0);
        EXPECT_EQ(port.tx.data != nullptr, c.tx_size != 0);
    }
}

// Return value 1 tells a missing file from a refused value (5). The odd base 0x4321 would show if
// the record were filled in before the file was opened.
TEST_F(serial_cfg_file, missing_file_leaves_the_record_untouched) {
    SerialPort port{};
    port.port_index = 1;
    port.irq = 3;
    port.base = 0x4321;
    // Recording starts after prepare has programmed both UARTs, so the empty list below speaks for
    // cfg_read alone.
    trace();
    EXPECT_EQ(cfg_read(&port, "/nonexistent/console.ini", nullptr), 1);
    EXPECT_EQ(port.port_index, 1);
    EXPECT_EQ(port.irq, 3);
    EXPECT_EQ(port.base, 0x4321);
    EXPECT_TRUE(pc_io_events().empty());
}

// The handler receives a key and a value but no context argument, so its calls are collected here;
// a test must clear the list before cfg_read.
std::vector<std::string> handled;
void record_key(const char* key, const char* value) {
    // Both texts are copied, so the record does not depend on how long the caller's strings live.
    handled.push_back(std::string(key) + "=" + value);
}

// The key is passed as written, neither completed nor changed in case (wai, WAIT). The value keeps
// its line feed but loses a carriage return. A key without a value (echo) is dropped, and port is
// used by cfg_read itself.
TEST_F(serial_cfg_file, handler_gets_the_handed_on_keys_in_file_order) {
    write_file("delay 5\ncmd show regs\r\necho\nWAIT x\nout 3\nport 1\nwai 7");
    SerialPort port{};
    handled.clear();
    EXPECT_EQ(cfg_read(&port, path.c_str(), record_key), 0);
    EXPECT_EQ(handled, (std::vector<std::string>{"delay=5\n", "cmd=show regs\n", "WAIT=x\n",
                                                 "out=3\n", "wai=7"}));
    EXPECT_EQ(port.port_index, 1);

    // Without a handler those lines do nothing.
    SerialPort plain{};
    EXPECT_EQ(cfg_read(&plain, path.c_str(), nullptr), 0);
    EXPECT_EQ(plain.port_index, 1);
}

TEST_F(serial_cfg_file, handler_values_of_long_lines_are_cut_not_overrun) {
    // The first piece of 79 characters is "cmd " and 75 v's, so the value is cut there and has no
    // line feed. The other 125 v's come as further pieces, which match no key.
    write_file("cmd " + std::string(200, 'v') + "\n");
    SerialPort port{};
    handled.clear();
    EXPECT_EQ(cfg_read(&port, path.c_str(), record_key), 0);
    ASSERT_EQ(handled.size(), 1u);  // the rest of the line is not a key word
    EXPECT_EQ(handled[0], "cmd=" + std::string(75, 'v'));
}

// The count is the number of fields taken from the text, rate included: "9600,X,7,2" gives 3
// because the bad parity falls back to N, yet the fields after it are still read. The default is 2
// stop bits below 1200 baud and 1 from there on, hence the pair 1199 and 1200.
TEST(serial_cfg, parse_line_fields_and_defaults) {
    struct Case {
        const char* text;
        int16_t count;
        uint16_t baud;
        char parity;
        int16_t data_bits, stop_bits;
    };
    const Case cases[] = {
        {"9600", 1, 9600, 'N', 8, 1},          {"300\n", 1, 300, 'N', 8, 2},
        {"1199", 1, 1199, 'N', 8, 2},          {"1200", 1, 1200, 'N', 8, 1},
        {"9600,e,7", 3, 9600, 'E', 7, 1},      {"9600,X,7,2", 3, 9600, 'N', 7, 2},
        {"9600,even,8,2", 4, 9600, 'E', 8, 2}, {"1200,o, 7, 2", 4, 1200, 'O', 7, 2},
        {"9600,n,4,3", 2, 9600, 'N', 8, 1},    {"9600,,7", 2, 9600, 'N', 7, 1},
        {"9600,", 1, 9600, 'N', 8, 1},         {"9600,e,", 2, 9600, 'E', 8, 1},
        {"  2400", 1, 2400, 'N', 8, 1},        {"115200", 1, 49664, 'N', 8, 1},
        {"65535", 1, 65535, 'N', 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // These starting values are ones no case expects, so an output that is left unset shows
        // up.
        uint16_t baud = 1;
        char parity = '?';
        int16_t data_bits = -1, stop_bits = -1;
        EXPECT_EQ(cfg_parse_line(c.text, &baud, &parity, &data_bits, &stop_bits), c.count);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(data_bits, c.data_bits);
        EXPECT_EQ(stop_bits, c.stop_bits);
    }
    // Without a usable rate the whole setting is refused with 0. 65536 belongs here because its
    // low 16 bits are 0, the same as a plain "0". The outputs are not checked after a refusal.
    for (const char* refused : {"", "0", "abc", ",e,7", "65536", "\n"}) {
        SCOPED_TRACE(refused);
        uint16_t baud = 1;
        char parity = '?';
        int16_t data_bits = -1, stop_bits = -1;
        EXPECT_EQ(cfg_parse_line(refused, &baud, &parity, &data_bits, &stop_bits), 0);
    }
}

// Every field the reading passes over is named with the value used; a
// setting read as written gives nothing to say.
TEST(serial_cfg, line_problems_name_each_field_and_the_value_used) {
    // The value named is the one that takes effect: stop bits '3' give 1 at 9600 but 2 at 300,
    // following the default for slow rates. Several problems are joined with "; ". A blank counts
    // as part of the parity field but is skipped before a number.
    const struct {
        const char* text;
        const char* problems;
    } cases[] = {
        {"9600", ""},
        {"9600,N,8,1\n", ""},
        {"2400,odd,8,2", ""},
        {"1200,n, 7,  2", ""},
        {"9600,,7", ""},
        {"9600,", ""},
        {"9600,x", "parity 'x' is not N, E or O, N is used"},
        {"9600, e", "parity ' e' is not N, E or O, N is used"},
        {"9600,n,9", "data bits '9' is not 5 to 8, 8 is used"},
        {"9600,N,8,3", "stop bits '3' is not 1 or 2, 1 is used"},
        {"300,N,8,3", "stop bits '3' is not 1 or 2, 2 is used"},
        {"9600,N,4", "data bits '4' is not 5 to 8, 8 is used"},
        {"9600,x,9\n",
         "parity 'x' is not N, E or O, N is used; data bits '9' is not 5 to 8, 8 is used"},
        {"9600 extra words\n", "the words 'extra words' after the rate are ignored"},
        {"9600x", "rate '9600x' is not a number, 9600 is used"},
        {"9600,N,8,1,5", "the fields '5' after the stop bits are ignored"},
        {"fast", ""},  // no setting at all: refused whole, elsewhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(cfg_line_problems(c.text), c.problems) << c.text;
}

// A word matches if it is a key or the beginning of one, in either case, and has at least the
// given number of letters. A word longer than the key fails, as "baudrate" does.
TEST(serial_cfg, find_key_matches_prefixes_of_three_or_more) {
    // The null pointer ends the list, and the result is the position in it: "out" gives 9, for
    // output.
    const char* const keys[] = {"port", "baud",  "irq",  "buffer", "ibuffer", "obuffer",
                                "cmd",  "delay", "echo", "output", "wait",    nullptr};
    struct Case {
        const char* word;
        int16_t index;
    };
    const Case cases[] = {
        {"port", 0}, {"POR", 0},       {"bau", 1},      {"BAUD", 1},    {"Baud", 1},
        {"ba", -1},  {"baudrate", -1}, {"buf", 3},      {"ibu", 4},     {"obuffer", 5},
        {"out", 9},  {"o", -1},        {"outputs", -1}, {"del", 7},     {"wai", 10},
        {"irq", 2},  {"xyz", -1},      {"", -1},        {"port=1", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cfg_find_key(c.word, keys, 3), c.index) << c.word;
    // The same "ba" that fails with a minimum of 3 is found with 2, so the limit comes from the
    // argument.
    EXPECT_EQ(cfg_find_key("ba", keys, 2), 1);
}

// The key ends at white space, not at '=', so "port=1" stays whole. The value keeps inner blanks,
// a remark and the line feed, but is empty when just white space follows the key.
TEST(serial_cfg, split_line_cuts_key_and_value) {
    struct Case {
        const char* line;
        int16_t found;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"baud 9600\n", 1, "baud", "9600\n"},
        {"  \tport \t 1 ; two\n", 1, "port", "1 ; two\n"},
        {"baud\n", 1, "baud", ""},
        {"baud   \n", 1, "baud", ""},
        {"baud", 1, "baud", ""},
        {"port=1 x\n", 1, "port=1", "x\n"},
        {"\n", 0, "", ""},
        {"   \t \n", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is cut in place, so the literal is copied to a writable buffer first; a case
        // must fit in 79 characters and the terminator.
        char buf[80];
        std::strcpy(buf, c.line);
        // Both start as null to prove that they are set even when no key is found; they must then
        // point to empty strings.
        char* key = nullptr;
        char* value = nullptr;
        EXPECT_EQ(cfg_split_line(buf, &key, &value), c.found);
        ASSERT_NE(key, nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(key, c.key);
        EXPECT_STREQ(value, c.value);
    }
}

}  // namespace
