// vostix <filename> [-s<load_adr>]: disassembly of an octal dump file on
// standard output.
#include <cstdio>

#include "dumpdis/dumpdis.h"

int main(int argc, char** argv) {
    return dump_main(argc, argv, stdout);
}
