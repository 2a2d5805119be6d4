// ALT-U: upload octal address/value lines from a command file into the
// target's memory through ODT, location by location, as a person would type
// them.
//
// Command file, read as text, lines of any length:
//   - leading spaces skipped; the first other character decides the kind;
//   - empty lines, lines of white space and ";..." comments are ignored, and
//     so are framlet's option messages at the head of its output;
//   - "!addr"         go line: starts the program at addr (addrG) after the
//                     words are stored; it must be the file's last line;
//   - "addr/value"    stores value (at most 177777) at addr;
//   - "value"         stores value into the location ODT has open, the one
//                     after the location stored last;
//   - a ";" after the numbers starts a comment.
// The whole file is read and checked before anything is sent: a line that
// is no line of a command file, an odd address, an address beyond the
// address space in force (odt_space_bits: -a, else 16 bits on an 11/03's
// ODT, else what -ta found, else 22), an odd start address or one above
// 177776, and a line after the go line stop the upload with "Upload error,
// line N: text (reason)", and a file that cannot be used (missing, a
// directory, unreadable, nothing to store) is named with the reason; the
// status row then says that nothing was sent.  While storing, ODT must show
// each next location at the address meant (above 16 bits the first one is
// checked before anything is stored there): otherwise nothing more is
// stored and the message says what ODT showed.  After the last store every
// stored word is read back at the address the file gave with the block read
// ("N words stored and verified", or the first addresses that differ with
// both values) unless OPT_NO_VERIFY is set; a go line starts the program
// only after that, and a G that ODT answers with "?" is reported as not
// started.  Progress and the outcome show on the row above the key bar.  The
// whole dialogue goes through the line capture, so it is shown in term_win
// and logged; the read-back is quiet.  ESC stops the upload after the
// current line; ALT-X stops it and ends the program.
#pragma once

#include <cstdint>

constexpr int UPLOAD_LINE_SIZE = 80;  // the file name, its line end included

// What cmd_upload came to.
enum UploadResult : int16_t {
    UPLOAD_DONE = 0,      // complete; also an empty name, ESC at the name, stopped with
                          // ESC or ALT-X, and after "Upload error, address required"
    UPLOAD_STARTED = 1,   // complete, and the go line started the program
    UPLOAD_FILE_REFUSED,  // cannot be opened or read, nothing to store: nothing sent
    UPLOAD_LINE_REFUSED,  // a line that is no line of a command file: nothing sent
    UPLOAD_NOT_STORED,    // "Upload error": a word the PDP-11 did not take (no prompt,
                          // the address refused, no answer; the transfer program failed)
    UPLOAD_NOT_VERIFIED,  // words read back differ, did not answer, or the read-back
                          // was stopped; no program started
    UPLOAD_NOT_STARTED,   // stored, but ODT refused the go line's "addrG" with "?"
};

// From this many words on an upload goes through the transfer program:
// loading it costs about what typing this many deposits through ODT does
// (measured at 9600 baud: about 18 s for the program, the bootstrap's old
// words read twice included, against 50 ms a word through ODT).
constexpr uint32_t UPLOAD_PROGRAM_MIN_WORDS = 370;

// Asks for the file name at the screen cursor and uploads the file.  A
// store counts as done only when ODT moves on to the next location within
// the wait of a line feed (odt_deposit); otherwise it is an "Upload error".
UploadResult cmd_upload();

// Reads one line of keys at the screen cursor into buf (size bytes, NUL
// included), echoing it on standard output: Enter ends it, backspace takes
// back a character, ESC (or the end of the input) cancels and the line
// comes back empty, keys beyond the room are refused with the bell.
// Returns the length.
int16_t upload_read_line(char* buf, int16_t size);
