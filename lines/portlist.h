// The host's serial devices, for kelmo --list-ports.  Only reads directory
// entries, links and small attribute files under the two roots given
// ("/dev" and "/sys" on a real host); opens no device.
#pragma once

#include <cstdio>

// Writes one line per device: the /dev/serial/by-id links with their
// targets, then ttyUSB*, ttyACM* and the ttyS* whose UART the kernel found
// (type not 0), each with its driver where /sys names one.  "no serial
// devices found" when there is none.  Returns the number of lines listed.
int line_list_ports(FILE* out, const char* dev_root, const char* sys_root);
