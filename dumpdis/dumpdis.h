// vostix: disassembles an ASCII octal dump of PDP-11 memory.
//
// The dump file holds one word per line, optionally behind its address as
// ODT shows an opened location ("001000/012737").  Words at consecutive
// addresses form a run; each run is disassembled (dump form: PC-relative
// operands show their computed addresses) as soon as it is complete.  A
// dump may be of any size (a whole 22-bit memory is 2 M words); what is
// kept is the run being read, so memory grows with the longest run.
#pragma once

#include <cstdint>
#include <cstdio>

// Load address when neither the file nor -s gives one.
constexpr uint32_t DUMP_DEFAULT_LOAD = 01000;
// The highest address a dump may give: 22 bits, the most a PDP-11 has.
constexpr uint32_t DUMP_ADDRESS_MAX = 017777777;

// Why dump_load stopped reading.
enum DumpStop : int16_t {
    DUMP_STOP_END = 0,    // end of the file
    DUMP_STOP_PARSE = 1,  // lines that could not be parsed (each reported, the rest read)
    DUMP_STOP_READ = 3,   // the file could not be read on
};

// What a load came to, beside the number of words read.
struct DumpOutcome {
    int16_t stop;       // a DumpStop
    int32_t abandoned;  // runs with a word that is not an instruction (each reported)
};

// How vostix shows the runs: the present notation (the default), DEC's
// notation (-d), or a MACRO-11 source in DEC's notation (-a) that assembles
// to the words of the dump.
enum DumpNotation : uint8_t {
    DUMP_PRESENT = 0,
    DUMP_DEC = 1,
    DUMP_MACRO11 = 2,
};

// Sets the notation of the dump_load and dump_disassemble_run calls that
// follow (dump_main sets it from its options on every call).
void dump_set_notation(DumpNotation notation);

// Exit statuses of the program.
constexpr int DUMP_EXIT_OK = 0;          // the whole file loaded and listed (also the usage text)
constexpr int DUMP_EXIT_NO_FILE = 1;     // the file could not be opened or read, or output failed
constexpr int DUMP_EXIT_INCOMPLETE = 2;  // a line not parsed or a word not decoded
constexpr int DUMP_EXIT_USAGE = 1;       // an option that cannot be used (a bad -s)

// Reads an octal number as "%o" does: white space skipped, an optional
// sign, then octal digits.  False (value untouched) when no digit is there
// or the number does not fit in 16 bits.
bool dump_read_octal(const char* text, uint16_t* value);

// Loads the dump file at path, the first word at load_addr unless the file
// gives an address, and writes the disassembly of every run and the
// loader's messages to out (each message also to standard error when out
// is not a terminal).  Addresses may have 22 bits; a run above 177777 shows
// its addresses with eight digits, as given, while PC-relative targets are
// the 16-bit addresses the program sees.  A line that cannot be read is
// reported with its number and left out, and the rest is read (a word's
// place left out stays empty: the words after it keep their addresses).
// An odd address is listed as given, with a warning.  Gives the number of
// words read, or -1 when the file cannot be opened.  outcome may be nullptr.
int32_t dump_load(const char* path, uint32_t load_addr, FILE* out, DumpOutcome* outcome);

// Where word index of a run that starts at run_addr lies: a run in the
// 16-bit address space wraps at 177776 to 0, as a program's addresses do; a
// run above it goes on in 22 bits.
uint32_t dump_word_address(uint32_t run_addr, uint32_t index);

// Reads a load address as -s gives it: octal digits only, at most
// DUMP_ADDRESS_MAX.  False (value untouched) otherwise.
bool dump_read_address(const char* text, uint32_t* value);

// Writes the disassembly of one run (words[0..count-1], the first at addr;
// word k at addr + 2k modulo 2^16) to out, one instruction a line.  In the
// present notation a word that is not an instruction gets the "fatal error
// in parse" message in place of its line, and the listing goes on with the
// next word; in DEC's notation it is a .WORD line.  A run longer than 32768
// words covers the 16-bit address space more than once: a pointer operand
// is looked up in the stretch of 32768 words that holds the instruction.
// Gives 0 when every word was listed, 1 when one was not decoded.  In the
// MACRO-11 notation the run is written as a whole source (without .END).
int16_t dump_disassemble_run(FILE* out, const uint16_t* words, uint32_t count, uint16_t addr);

// The whole program: argv as main receives it, output to out.  Gives the
// exit status.
int dump_main(int argc, char** argv, FILE* out);
