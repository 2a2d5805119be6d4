// framlet: turns a PDP-11 MACRO listing, an absolute-loader (paper-tape)
// image, or a file that already holds load lines behind a fixed margin, into
// the octal address/value lines that the console program uploads through ODT.
//
// Listings come in three layouts, told apart line by line:
// - RT-11 MACRO's, fields separated by TABs (a TAB in the first 23
//   characters): read by fixed columns, as lst_tab_line says;
// - the same with the TABs expanded into blanks, and the portable MACRO-11
//   cross-assembler's, fields aligned with blanks: read by their shape, as
//   lst_shape_line says.
//
// Lines are read whole, whatever their length; a listing is read as DOS text
// mode reads it (CR LF as LF, Ctrl-Z ends it), a tape byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// "No address", "not a code line", "no word" in the results below.
constexpr int32_t LST_NONE = -1;

// Exit statuses of the program.
constexpr int LST_EXIT_OK = 0;         // converted to the end (also the usage text)
constexpr int LST_EXIT_NO_FILE = 1;    // input not opened or not read, output not written
constexpr int LST_EXIT_BAD_INPUT = 1;  // no code line, a relocatable listing, a broken tape
constexpr int LST_EXIT_STOPPED = 2;    // ESC pressed: the rest of the file was left

// ---- Writing upload lines ---------------------------------------------------------
//
// Every line written begins with a line end: "%06o/%06o" (address/value),
// or "%06o" alone when the address is 2 more (modulo 2^16) than the word
// written before; a source line's text follows its last word as " ;text".
// Bytes are paired into words: the byte at an even address is the low half,
// the byte at the following odd address the high half.  A byte whose partner
// never comes is completed with 0 and named in a note on standard error.

struct LstWriter {
    FILE* out;
    const char* name;       // the input's name, for the notes
    int32_t prev;           // address of the last word written, or LST_NONE
    int32_t held_address;   // even address of a byte waiting for its partner, or LST_NONE
    uint8_t held_byte;      // that byte
    bool line_wrote;        // a word was written since the last lst_end_line
    std::string held_text;  // text of source lines that completed no word yet
    int32_t words;          // words written
    int32_t lone_bytes;     // bytes completed with 0
};

// Starts a writer on out; nothing is written yet.
void lst_writer_begin(LstWriter* w, FILE* out, const char* name);

// One word of code at address.  A byte still waiting is completed first.
void lst_put_word(LstWriter* w, uint16_t address, uint16_t value);

// One byte at address: held until its partner comes, or written with it.
void lst_put_byte(LstWriter* w, uint16_t address, uint8_t value);

// Ends a source line: its text (len 0 for none) goes behind the last word
// the line wrote; when it wrote none (its byte is waiting), the text waits
// and goes behind the next word written.
void lst_end_line(LstWriter* w, const char* text, size_t len);

// Ends the code: a byte still waiting is completed with 0 and written.
void lst_writer_finish(LstWriter* w);

// The go line "!%06o" that starts the program at address.
void lst_put_go(LstWriter* w, uint16_t address);

// ---- Taking listing lines apart -------------------------------------------------

constexpr int LST_MAX_FIELDS = 4;  // the TAB layout takes up to four words a line

// The code fields of one listing line and its source text.
struct LstFields {
    int32_t address;                  // LST_NONE when the address columns are blank
    int16_t count;                    // code fields taken, 0..LST_MAX_FIELDS
    uint16_t value[LST_MAX_FIELDS];   // word or byte values
    uint8_t is_byte[LST_MAX_FIELDS];  // 1 for a byte field
    char flag[LST_MAX_FIELDS];        // the field's flag column: ' ', '\'' (relocatable), 'G'...
    const char* text;                 // source text (within the line given), or nullptr
    size_t text_len;
};

// The RT-11 TAB layout, columns counted from 0 (TAB is one column):
//   TABs in columns 7, 14 and 22; the address read as an octal number from
//   column 8, the first code word from column 15 (white space skipped before
//   both; the line has at least 23 characters, its line end included);
//   further words in fields of 8 columns from column 22: a TAB and six octal
//   digits, at most three of them (the field's eighth column, the flag, is
//   not examined).  A first field of three blanks and three octal digits
//   (at most 377) is a byte, and so is every further field of a TAB, three
//   blanks and three octal digits.  The source text follows, blanks and
//   TABs before it skipped, line end removed.
// Gives true for a code line and fills *f; false (f untouched) otherwise.
bool lst_tab_line(const char* line, size_t len, LstFields* f);

// Reads a further code word field of the TAB layout: a TAB followed by six
// octal digits, within the avail bytes at field.  Gives the word (the octal
// number read from the first digit on), or LST_NONE when the field holds
// none or the number does not fit in 16 bits.
int32_t lst_extra_word(const char* field, size_t avail);

// The blank-aligned layout (a line without TABs; display columns from 0):
//   a line number (decimal digits, ending before column 9) or blanks; the
//   address, six octal digits starting before column 16 and followed by a
//   blank; code fields of 8 columns at columns 16, 24 and 32: a word is six
//   octal digits and a flag column, a byte three blanks, three octal digits
//   (at most 377) and a flag column, each followed by a blank; then the
//   source text (trailing blanks removed).  A line with blank address
//   columns and a value in the first field assigns a symbol or sets the
//   location counter: it has fields but no address.
// Gives false for a line of another shape (page header, symbol table).
bool lst_shape_line(const char* line, size_t len, LstFields* f);

// Copies line into *expanded with every TAB replaced by the blanks up to the
// next multiple of 8 columns, the line end left out.
void lst_expand_tabs(const char* line, size_t len, std::string* expanded);

// ---- Converting a listing ---------------------------------------------------------

struct LstSymbol {
    std::string name;  // upper case
    uint16_t value;
};

struct LstListing {
    LstWriter writer;
    int32_t line_no;                 // lines read
    int32_t code_lines;              // lines that gave code
    bool ended;                      // .END seen: later lines are not read
    int32_t go_address;              // from the .END line, or LST_NONE
    std::string go_symbol;           // the .END operand, when it is a symbol
    std::vector<LstSymbol> symbols;  // labels and assignments seen
    int32_t refused_line;            // line of a relocatable or global field, or 0
    char refused_flag;
    std::string expanded;  // work buffer
};

// Results of lst_convert_line.
constexpr int16_t LST_LINE_OTHER = 0;    // no code
constexpr int16_t LST_LINE_CODE = 1;     // code written (or held)
constexpr int16_t LST_LINE_REFUSED = 2;  // a relocatable or global value: stop

void lst_listing_begin(LstListing* l, FILE* out, const char* name);

// Converts one listing line of len bytes (its line end included, when it
// has one).  Labels and assignments are noted for the .END address.
int16_t lst_convert_line(LstListing* l, const char* line, size_t len);

// Ends the listing: the waiting byte, then the go line (unless go_line is
// false) when the .END address is known and even.  Notes on standard error
// name a lone byte and a .END address that cannot be worked out.
void lst_listing_finish(LstListing* l, bool go_line);

// ---- Absolute-loader images -----------------------------------------------------
//
// A block: byte 001, byte 000, the byte count (low, high; the 6 header bytes
// and the data), the load address (low, high), the data, and a checksum byte
// that makes the sum of all the block's bytes 0 modulo 256.  Zero bytes
// between blocks are leader and trailer.  A block with a byte count of 6
// ends the tape; its address is the start address when even.

// Whether data looks like a tape: its first byte is 000 (leader) or 001.
bool lst_is_tape(const uint8_t* data, size_t size);

// Writes every data block's bytes through w, and the go line (unless
// go_line is false) for an even start address.  Gives LST_EXIT_OK, or
// LST_EXIT_BAD_INPUT after a message on standard error naming the block's
// byte offset (bad checksum, block cut short, no block where one should
// start, no end block, no data), or LST_EXIT_STOPPED when ESC was pressed.
int lst_convert_tape(LstWriter* w, const uint8_t* data, size_t size, bool go_line);

// ---- The program ------------------------------------------------------------------

// True when ESC was pressed; any other key is read and dropped.
bool lst_esc_pressed();

// The whole program: argv as main receives it, output to out.  Gives the
// exit status.
int lst_main(int argc, char** argv, FILE* out);
