// framlet <filename> [-s# || -l]: listing or load file to upload lines on
// standard output.
#include <cstdio>

#include "listconv/listconv.h"

int main(int argc, char** argv) {
    return lst_main(argc, argv, stdout);
}
