// Every command of the user's guide in docs/guide.md, as the guide prints it.
// The cases of the suite type these very texts into the shell, and
// guide_test checks that this table and the guide's "$ " lines are the same
// set, so a command changed in the guide and not here (or the other way
// round) fails the suite.
//
// Placeholders: where the guide stands for something that differs from one
// computer to the next, the case replaces one text before typing:
//   /dev/pts/N            the pseudo-terminal pdp11sim printed
//   2311                  a free TCP port
//   kGuideSerialById      the pseudo-terminal of pdp11sim, standing in for
//   /dev/ttyUSB0          the USB serial adapter
#pragma once

namespace e2e {

// Setting up and leaving.
inline constexpr const char* kGuidePath = "export PATH=$PWD/build/bin:$PATH";
inline constexpr const char* kGuideKelmo = "kelmo";
inline constexpr const char* kGuideHelp = "kelmo -h";

// Practice on pdp11sim, on a pseudo-terminal and over TCP.
inline constexpr const char* kGuideSimPty = "pdp11sim --pty --break-char 0";
inline constexpr const char* kGuideKelmoPty = "KELMO_COM2=/dev/pts/N kelmo";
inline constexpr const char* kGuideSimTcp = "pdp11sim --tcp 2311 --baud 9600";
inline constexpr const char* kGuideKelmoTcp = "KELMO_COM2=tcp:127.0.0.1:2311 kelmo";

// A real PDP-11 on a USB serial adapter.
inline constexpr const char* kGuideSerialById =
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
inline constexpr const char* kGuideKelmoUsb =
    "KELMO_COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 kelmo";

// The same wiring from the command line, and the host's serial devices.
inline constexpr const char* kGuideUsbDevice = "/dev/ttyUSB0";
inline constexpr const char* kGuideKelmoDevice = "kelmo --device /dev/ttyUSB0 --baud 9600";
inline constexpr const char* kGuideListPorts = "kelmo --list-ports";

// Exploring the target from the command line.
inline constexpr const char* kGuideAddressSpace = "kelmo -ta";
inline constexpr const char* kGuideAddressSpace18 = "KELMO_COM2=sim:bits=18 kelmo -ta";
inline constexpr const char* kGuideMapScan = "kelmo -lmap.log -mr17777500:17777776";
inline constexpr const char* kGuideMapTest = "(cd data && kelmo -tm:../map.log)";
inline constexpr const char* kGuideRom = "kelmo -lrom.log -mrom:1402";
inline constexpr const char* kGuideRange = "kelmo -mr1000:1056";

// A Unibus machine with the console emulator of its M9312 ROM.
inline constexpr const char* kGuideSimM9312 = "pdp11sim --pty --break-char 0 odt=m9312";
inline constexpr const char* kGuideKelmoM9312 = "KELMO_COM2=/dev/pts/N kelmo -mr157770:160006";

// Upload of an assembled program: a cross-assembler listing, a paper tape,
// an RT-11 listing.
inline constexpr const char* kGuideConvertCross =
    "framlet tests/fixtures/macro11/hello.lst -l > hello.cmd";
inline constexpr const char* kGuideConvertTape =
    "framlet tests/fixtures/macro11/echo.bin > echo.cmd";
inline constexpr const char* kGuideConvert = "framlet clear.lst -l > clear.cmd";
inline constexpr const char* kGuideGoLine = "printf '\\n!2000\\n' >> clear.cmd";

// Memory into a file through the transfer program, and the fast read.
inline constexpr const char* kGuideSave = "kelmo --save 0:157776 memory.cmd";
inline constexpr const char* kGuideFastKelmo = "kelmo -f";

// A memory dump into vostix.
inline constexpr const char* kGuideSessionLog = "kelmo -lsession.log";
inline constexpr const char* kGuideDumpFile =
    "sed -En 's,^([0-7]{8})  ([0-7]{6}).*,\\1/\\2,p' session.log > dump.txt";
inline constexpr const char* kGuideVostix = "vostix dump.txt";

inline constexpr const char* kGuideCommands[] = {
    kGuidePath,         kGuideKelmo,          kGuideHelp,       kGuideSimPty,
    kGuideKelmoPty,     kGuideSimTcp,         kGuideKelmoTcp,   kGuideKelmoUsb,
    kGuideAddressSpace, kGuideAddressSpace18, kGuideMapScan,    kGuideMapTest,
    kGuideRom,          kGuideRange,          kGuideSimM9312,   kGuideKelmoM9312,
    kGuideConvertCross, kGuideConvertTape,    kGuideConvert,    kGuideGoLine,
    kGuideSave,         kGuideFastKelmo,      kGuideSessionLog, kGuideDumpFile,
    kGuideVostix,       kGuideKelmoDevice,    kGuideListPorts,
};

}  // namespace e2e
