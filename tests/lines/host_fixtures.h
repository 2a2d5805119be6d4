// Host objects for the line tests: a pseudo-terminal pair that stands in for
// a serial device (the backend opens the slave side, the test plays the far
// end on the master), a TCP server on 127.0.0.1, and bounded reads.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "lines/line_backend.h"

// Upper limit for anything the tests wait for on a real descriptor.  Waits
// end as soon as the data is there; the limit only ends a broken test.
constexpr std::chrono::milliseconds kHostWait{3000};

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    // Closes the master: the slave side hangs up, as an unplugged device.
    void close_master();

  private:
    int master_ = -1;
    std::string slave_path_;
};

// Writes all of bytes to fd (which may be non-blocking).
void write_all(int fd, const std::string& bytes);
// Reads until n bytes came or kHostWait passed; returns what came.
std::string read_bytes(int fd, size_t n);
// Reads whatever arrives within ms milliseconds (0: what is there now).
std::string read_for(int fd, int ms);

// Asks backend for characters until n came or kHostWait passed, waiting on
// its wait_fd() in between.
std::string receive_bytes(LineBackend& backend, size_t n);
// Asks backend for characters for ms milliseconds (to show nothing comes).
std::string receive_for(LineBackend& backend, int ms);

// Linux 6 reports every pseudo-terminal as CS8 without parity, whatever was
// set; speed, stop bits and the odd/stick bits stay.  Where the kernel does
// that, the word length and parity enable are checked on what the program
// handed the driver: every tcsetattr call of the test program is recorded.
bool pty_keeps_word_format();
// The settings the last tcsetattr call of this process passed in.
termios last_termios_request();
// What a device now has, as far as it can be seen: its own settings, with
// the word length and parity enable of the last request where a
// pseudo-terminal does not keep them.
termios device_settings(int master_fd);

class TcpServer {
  public:
    TcpServer();  // listening on 127.0.0.1, any free port
    ~TcpServer();
    uint16_t port() const { return port_; }
    std::string address() const;  // "127.0.0.1:PORT"
    // Accepts the pending connection (waiting up to kHostWait); false if none.
    bool accept_client();
    int client() const { return client_; }
    void close_client();

  private:
    int listen_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};
