// Upload lines out of words and bytes: addresses left out where they follow
// on, bytes paired into words, source text behind the last word of its line.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "listconv/listconv.h"

namespace {

// Turns words and single bytes into output lines, each begun by its own line end. An even byte
// waits in the writer until its odd partner, another item or the finish call completes its word.
// Source text goes behind the last word its line wrote, or waits in held_text for the next word
// when the line wrote none. Callers begin the writer, put a line's data, end the line, and finish
// before any go line.
void write_word(LstWriter* w, uint16_t address, uint16_t value) {
    // The mask lets addresses wrap: after 177776, address 000000 counts as following on and is
    // left out.
    if (w->prev != LST_NONE && address == ((w->prev + 2) & 0xFFFF)) {
        std::fprintf(w->out, "\n%06" PRIo16, value);
    } else {
        std::fprintf(w->out, "\n%06" PRIo16 "/%06" PRIo16, address, value);
    }
    w->prev = address;
    w->line_wrote = true;
    ++w->words;
    if (!w->held_text.empty()) {
        std::fputs(" ;", w->out);
        std::fwrite(w->held_text.data(), 1, w->held_text.size(), w->out);
        w->held_text.clear();
    }
}

// The waiting byte, alone: its word gets 0 in the other half.
void complete_held(LstWriter* w) {
    if (w->held_address == LST_NONE) return;
    const uint16_t address = uint16_t(w->held_address);
    std::fprintf(stderr,
                 "framlet: note: %s: the byte %03" PRIo8 " at %06" PRIo16
                 " has no partner at %06" PRIo16 "; its word is written with 0 there\n",
                 w->name, w->held_byte, address, uint16_t(address + 1));
    w->held_address = LST_NONE;
    ++w->lone_bytes;
    write_word(w, address, w->held_byte);
}

}  // namespace

void lst_writer_begin(LstWriter* w, FILE* out, const char* name) {
    w->out = out;
    w->name = name;
    w->prev = LST_NONE;
    w->held_address = LST_NONE;
    w->held_byte = 0;
    w->line_wrote = false;
    w->held_text.clear();
    w->words = 0;
    w->lone_bytes = 0;
}

void lst_put_word(LstWriter* w, uint16_t address, uint16_t value) {
    // A waiting byte goes out first, so words keep the order in which their data came.
    complete_held(w);
    write_word(w, address, value);
}

void lst_put_byte(LstWriter* w, uint16_t address, uint8_t value) {
    if ((address & 1) == 0) {
        complete_held(w);
        w->held_address = address;
        w->held_byte = value;
        return;
    }
    const uint16_t even = uint16_t(address - 1);
    // The odd byte is the high half: 110 held at 001034, then 105 at 001035, gives the word
    // 042510.
    if (w->held_address == int32_t(even)) {
        w->held_address = LST_NONE;
        write_word(w, even, uint16_t(w->held_byte | (value << 8)));
        return;
    }
    // The low half never came: it is 0.
    complete_held(w);
    std::fprintf(stderr,
                 "framlet: note: %s: the byte %03" PRIo8 " at %06" PRIo16
                 " has no partner at %06" PRIo16 "; its word is written with 0 there\n",
                 w->name, value, address, even);
    ++w->lone_bytes;
    write_word(w, even, uint16_t(value << 8));
}

void lst_end_line(LstWriter* w, const char* text, size_t len) {
    if (len > 0) {
        // With three bytes from an even address, the text follows the word made of the first two,
        // while the third still waits.
        if (w->line_wrote) {
            std::fputs(" ;", w->out);
            std::fwrite(text, 1, len, w->out);
        } else {
            if (!w->held_text.empty()) w->held_text += " ;";
            w->held_text.append(text, len);
        }
    }
    w->line_wrote = false;
}

void lst_writer_finish(LstWriter* w) {
    // This can still write a word, and with it any text held for that word.
    complete_held(w);
    w->line_wrote = false;
}

void lst_put_go(LstWriter* w, uint16_t address) {
    std::fprintf(w->out, "\n!%06" PRIo16, address);
}
