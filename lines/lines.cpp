// Chooses the host line backend a KELMO_COMn value names.
#include "lines/lines.h"

#include <errno.h>

#include <cstdio>

#include "host/report.h"
#include "lines/line_pty.h"
#include "lines/line_serial.h"
#include "lines/line_tcp.h"

std::unique_ptr<LineBackend> line_open(const std::string& value, std::string* error) {
    if (value == "pty") {
        std::unique_ptr<PtyLine> line = PtyLine::open(error);
        if (!line) return nullptr;
        // Printed at once, so that another program can attach before the far
        // end is needed.
        host_notice(("COM port wired to pseudo-terminal " + line->slave_path()).c_str());
        return line;
    }
    if (value.rfind("tcp:", 0) == 0) return TcpLine::open(value.substr(4), error);
    if (value.find('/') != std::string::npos) return SerialLine::open(value, error);
    if (value.empty())
        *error = "empty value";
    else
        *error = "\"" + value +
                 "\" is not a line (expected sim, sim:OPTIONS, a device path, tcp:HOST:PORT, pty "
                 "or none)";
    return nullptr;
}
