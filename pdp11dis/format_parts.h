// The line appenders of the present notation's formatter, shared with the
// notation module.  Internal to the library.  Each writes at p, keeps the
// line NUL-terminated and returns the new end.
#pragma once

#include <cstdint>

char* dis_put_str(char* p, const char* s);
char* dis_put_octal(char* p, uint16_t value);    // "%o"
char* dis_put_octal6(char* p, uint16_t value);   // "%06o"
char* dis_put_octal7(char* p, uint16_t value);   // "%07o"
char* dis_put_mnemonic(char* p, const char* m);  // "%-10.10s"
