// UART line setup and port discovery.
//
// Ports are named by a 0-based index: 0 is the first serial port the BIOS
// lists (COM1).  The same index is used by the configuration file, by
// SerialPort and by the BIOS serial service.
//
// UART registers (8250/16450/16550), at base + offset:
//   0 RBR receive buffer / THR transmit holding; divisor low while LCR.DLAB
//   1 IER interrupt enable (bit 0 received data, bit 1 THR empty);
//     divisor high while LCR.DLAB
//   2 IIR interrupt identification (bits 0-5 code, bits 6-7 both set = FIFOs
//     on) / FCR FIFO control (bit 0 enable, bits 1-2 reset rx/tx FIFO,
//     bits 6-7 trigger level)
//   3 LCR line control (bits 0-1 word length, bit 2 stop bits, bits 3-4
//     parity, bit 6 break, bit 7 DLAB)
//   4 MCR modem control (bit 0 DTR, bit 1 RTS, bit 3 OUT2, bit 4 loopback)
//   5 LSR line status (bit 0 data ready, 1 overrun, 2 parity, 3 framing,
//     4 break, 5 THR empty, 6 transmitter empty)
//   6 MSR modem status
#pragma once

#include <cstdint>

// Register offsets from the base address.
enum : uint16_t {
    COM_RBR = 0,  // read: receive buffer
    COM_THR = 0,  // write: transmit holding
    COM_DLL = 0,  // divisor low byte while COM_LCR_DLAB is set
    COM_IER = 1,
    COM_DLM = 1,  // divisor high byte while COM_LCR_DLAB is set
    COM_IIR = 2,  // read
    COM_FCR = 2,  // write
    COM_LCR = 3,
    COM_MCR = 4,
    COM_LSR = 5,
    COM_MSR = 6,
};

// Register bits.
enum : uint8_t {
    COM_IER_RX_DATA = 0x01,
    COM_IER_THR_EMPTY = 0x02,

    COM_IIR_CODE_MASK = 0x3F,
    COM_IIR_FIFOS_ON = 0xC0,

    COM_FCR_ENABLE = 0x01,
    COM_FCR_KEEP_MASK = 0xC7,  // everything but the DMA-mode bit and bits 4-5

    COM_LCR_STOP_2 = 0x04,
    COM_LCR_BREAK = 0x40,
    COM_LCR_DLAB = 0x80,

    COM_MCR_DTR_RTS = 0x03,
    COM_MCR_OUT2 = 0x08,
    COM_MCR_LOOPBACK = 0x10,

    COM_LSR_DATA_READY = 0x01,
    COM_LSR_ERRORS = 0x0E,  // overrun, parity, framing
    COM_LSR_BREAK = 0x10,
    COM_LSR_THR_EMPTY = 0x20,
    COM_LSR_TX_EMPTY = 0x40,
};

// ---- port discovery (BIOS data area, segment 0x40) -------------------------

// Reads the equipment word once: *serial = bits 9-11 limited to 4 (the
// number of base-address slots), *parallel = bits 14-15.  Returns their sum.
int16_t com_port_count(int16_t* serial, int16_t* parallel);

// I/O base address of serial port index (0 when the BIOS found none).  No
// range test: test index against com_port_count first.
uint16_t com_port_base(int16_t index);

// I/O base address of parallel port index.
uint16_t lpt_port_base(int16_t index);

// ---- line setup --------------------------------------------------------------

// Programs divisor and format: 110, 150, 300, 600, 1200, 2400, 4800, 9600 or
// 19200 baud; parity letter N, O or E (either case); 5 to 8 data bits; 1 or 2
// stop bits.  1 when programmed; 0 when the port index is not listed or any
// value is not supported, and then nothing has been written.
int16_t com_set_line(int16_t port, uint16_t baud, char parity, int16_t data_bits,
                     int16_t stop_bits);

// As com_set_line, for every rate up to 115200 (38400, 57600 and 115200 as
// well): the line is first set for 19200 and the format, then the divisor is
// rewritten.
int16_t com_set_line_fast(int16_t port, uint32_t baud, char parity, int16_t data_bits,
                          int16_t stop_bits);

// Writes what the UART at base is set to, as "9600 8N1" (rate, data bits,
// parity letter, stop bits), into text (at least 24 bytes); a divisor of no
// listed rate shows as "divisor N".  Reads the divisor latch, leaving LCR as
// it was.
void com_line_text(uint16_t base, char* text, int size);

// The time one character takes on the line as the UART at base is set
// (start bit, data bits, parity and stop bits at the divisor's rate), in
// microseconds; 0 for a divisor of 0.  Reads the divisor latch, leaving LCR
// as it was.
uint32_t com_char_time_us(uint16_t base);

// ---- register operations on a base address ---------------------------------

// MCR = (MCR AND 0xFC) OR (bits AND 3).
void com_set_dtr_rts(uint16_t base, uint8_t bits);
void com_loopback_on(uint16_t base);   // sets MCR bit 4
void com_loopback_off(uint16_t base);  // clears MCR bit 4

// LSR bit 4 as 0 or 1.  Reading LSR clears its error and break bits.
int16_t com_break_detected(uint16_t base);

// Writes FCR = (fcr AND 0xC7) OR 0x01; 1 when IIR then reports FIFOs on.
int16_t com_fifo_enable(uint16_t base, uint8_t fcr);

// 2 when FIFOs are already on (nothing written); 1 when the UART has FIFOs
// (they were switched on to see, and are off again); 0 when it has none.
int16_t com_fifo_probe(uint16_t base);

// ---- BIOS serial service (int 14h, port index in DX) -----------------------

// Service 0 with AL = baud code * 32 + parity code * 8 + stop code * 4 +
// length code; returns AX (AH line status, AL modem status).  0 without
// calling the BIOS when a value is not supported: baud 110..9600, parity N,
// O, E, 7 or 8 data bits, 1 or 2 stop bits.
uint16_t com_bios_init(int16_t port, uint16_t baud, char parity, int16_t data_bits,
                       int16_t stop_bits);

// Service 1: 0 when sent; the AH given back when its bit 7 (time-out) is set.
uint16_t com_bios_send(int16_t port, char ch);

// Service 2: the AH given back (0 = a character arrived, then stored in *ch).
uint16_t com_bios_receive(int16_t port, char* ch);

// Service 3: AX (AH line status, AL modem status).
uint16_t com_bios_status(int16_t port);
