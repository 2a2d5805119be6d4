// SIMH's pdp11 as a reference assembler for the DEC notation: runs a
// script of commands in one session, and writes a DEC-notation line in the
// syntax SIMH's symbolic deposit (`deposit -m`) reads.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace simh_session {

// Whether SIMH's pdp11 is on the PATH.
inline bool available() {
    return std::system("command -v pdp11 >/dev/null 2>&1") == 0;
}

// Runs the commands (one a line; "quit" is added) and gives SIMH's output
// lines; *error says why when it could not be run.
inline std::vector<std::string> run(const std::string& commands, std::string* error) {
    char path[] = "/tmp/kelmo_simh_dis_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *error = "cannot create the script file";
        return {};
    }
    const std::string script = commands + "quit\n";
    const bool written = write(fd, script.data(), script.size()) == ssize_t(script.size());
    close(fd);
    std::vector<std::string> lines;
    if (!written) {
        *error = "cannot write the script file";
    } else if (FILE* f = popen(("pdp11 " + std::string(path) + " </dev/null 2>&1").c_str(), "r")) {
        char buf[512];
        std::string line;
        while (std::fgets(buf, sizeof buf, f)) {
            line += buf;
            if (line.back() != '\n') continue;
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
        if (pclose(f) != 0) *error = "pdp11 failed";
    } else {
        *error = "cannot run pdp11";
    }
    unlink(path);
    return lines;
}

// A DEC-notation instruction text as SIMH reads it: floating accumulators
// are F0-F7 and come first in every FP11 instruction, combined
// condition-code operates are written with blanks, and the CIS loads name
// their register as an operand (L2DR R3).
inline std::string deposit_syntax(const std::string& text) {
    static const char* const source_first[] = {"MULF", "MODF", "ADDF",  "LDF",   "SUBF",
                                               "CMPF", "DIVF", "LDEXP", "LDCIF", "LDCFD"};
    static const char* const registers[] = {"R0", "R1", "R2", "R3", "R4", "R5", "SP", "PC"};
    const size_t blank = text.find(' ');
    std::string mnemonic = text.substr(0, blank);
    std::string operands;
    if (blank != std::string::npos) operands = text.substr(text.find_first_not_of(' ', blank));
    for (char& c : mnemonic)
        if (c == '!') c = ' ';
    if (mnemonic.size() == 4 && (mnemonic.rfind("L2D", 0) == 0 || mnemonic.rfind("L3D", 0) == 0))
        return mnemonic.substr(0, 3) + "R " + registers[mnemonic[3] - '0'];
    for (size_t at = operands.find("AC"); at != std::string::npos; at = operands.find("AC", at))
        operands.replace(at, 2, "F");
    for (const char* m : source_first) {
        if (mnemonic != m) continue;
        const size_t comma = operands.rfind(',');
        operands = operands.substr(comma + 1) + "," + operands.substr(0, comma);
    }
    return operands.empty() ? mnemonic : mnemonic + " " + operands;
}

}  // namespace simh_session
