// Far ends that fail: wrappers around a working far end (the simulated
// PDP-11, a pseudo-terminal, a TCP connection) that let a test stop the
// target's answers at a chosen character.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "lines/line_backend.h"

class SimLine;

// The target goes silent: everything passes through to the inner far end
// until the UART has been handed `budget` more characters, then nothing more
// arrives (the target still hears what is sent; its answers are lost, as with
// a pulled cable or a hung target).  Records what was delivered and when the
// line went quiet.
class CutLine : public LineBackend {
  public:
    explicit CutLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

    // Silent after `more` further characters (0: at once).
    void cut_after(size_t more) {
        budget_ = more;
        armed_ = true;
        if (more == 0) go_quiet(now());
    }
    // Silent `more` characters after the delivered text first ends with
    // `text`.
    void cut_after_text(std::string text, size_t more) {
        pattern_ = std::move(text);
        pattern_more_ = more;
    }
    bool is_cut() const { return quiet_; }
    uint64_t cut_ns() const { return cut_ns_; }
    // Runs once, at the moment the line goes quiet (e.g. to press a key).
    void on_cut(std::function<void()> f) { on_cut_ = std::move(f); }

    const std::string& delivered() const { return delivered_; }
    const std::string& sent() const { return sent_; }
    LineBackend* inner() const { return inner_.get(); }

    std::string name() const override { return inner_->name(); }
    void set_line(const LineSettings& s) override { inner_->set_line(s); }
    void set_break(bool on) override { inner_->set_break(on); }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    uint8_t modem_status() override { return inner_->modem_status(); }
    void transmit(uint8_t byte, uint64_t now_ns) override {
        sent_.push_back(char(byte));
        inner_->transmit(byte, now_ns);
    }
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return inner_->wait_fd(); }
    uint64_t next_event_ns() const override {
        return quiet_ ? UINT64_MAX : inner_->next_event_ns();
    }
    void advance(uint64_t now_ns) override { inner_->advance(now_ns); }

  private:
    void go_quiet(uint64_t now_ns);
    static uint64_t now();

    std::unique_ptr<LineBackend> inner_;
    bool armed_ = false, quiet_ = false;
    size_t budget_ = 0;
    uint64_t cut_ns_ = 0;
    std::function<void()> on_cut_;
    std::string pattern_;
    size_t pattern_more_ = 0;
    std::string delivered_, sent_;
};

// Line trouble on top of a working far end: characters injected ahead of
// the far end's own (garbage, a burst), line errors on chosen characters of
// the far end, and a stream of random bytes that goes on for as long as the
// test asks.
class NoiseLine : public LineBackend {
  public:
    explicit NoiseLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

    // Delivered before the far end's next character, with these LSR error
    // bits (0x04 parity, 0x08 framing, 0x10 break) on each.
    void inject(const std::string& bytes, uint8_t errors = 0) {
        for (char c : bytes)
            queue_.push_back(RxChar{uint8_t(c), errors});
    }
    // The far end's index-th character from now arrives with these bits; a
    // break (0x10) takes the character's place as a NUL, as on a real line.
    void mark(size_t index, uint8_t errors) {
        mark_at_ = passed_ + index;
        mark_errors_ = errors;
    }
    // bytes are delivered right after the far end's index-th character from
    // now.
    void inject_after(size_t index, const std::string& bytes) {
        inject_at_ = passed_ + index;
        inject_bytes_ = bytes;
    }
    // count random bytes ahead of the far end, one per character time: all
    // 256 values, or printable ones only (a stream with no NUL in it, which
    // would end a drain); 0 stops a stream in progress.
    void babble(uint64_t count, uint32_t start, bool printable = false) {
        babble_left_ = count;
        state_ = start;
        printable_ = printable;
    }
    // Runs once, when `after` characters of the stream have been delivered.
    void on_babbled(uint64_t after, std::function<void()> f) {
        babbled_ = 0;
        hook_at_ = after;
        hook_ = std::move(f);
    }
    uint64_t babble_left() const { return babble_left_; }
    size_t pending() const { return queue_.size(); }
    LineBackend* inner() const { return inner_.get(); }

    std::string name() const override { return inner_->name(); }
    void set_line(const LineSettings& s) override { inner_->set_line(s); }
    void set_break(bool on) override { inner_->set_break(on); }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    uint8_t modem_status() override { return inner_->modem_status(); }
    void transmit(uint8_t byte, uint64_t now_ns) override { inner_->transmit(byte, now_ns); }
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return inner_->wait_fd(); }
    uint64_t next_event_ns() const override {
        return queue_.empty() && babble_left_ == 0 ? inner_->next_event_ns() : 0;
    }
    void advance(uint64_t now_ns) override { inner_->advance(now_ns); }

  private:
    std::unique_ptr<LineBackend> inner_;
    std::deque<RxChar> queue_;
    size_t passed_ = 0;  // characters of the far end delivered
    size_t mark_at_ = SIZE_MAX;
    uint8_t mark_errors_ = 0;
    size_t inject_at_ = SIZE_MAX;
    std::string inject_bytes_;
    uint64_t babble_left_ = 0;
    uint32_t state_ = 1;
    bool printable_ = false;
    uint64_t babbled_ = 0, hook_at_ = 0;
    std::function<void()> hook_;
};

// A real host line (PtyLine, TcpLine) whose peer is run by the test on the
// other end of the host descriptor: the simulated PDP-11 answers what
// arrives there, until it has written `budget` characters; then the peer
// closes its descriptor and is gone.  The peer is served on every machine
// step, in the machine's own thread, so runs on the virtual clock stay
// repeatable.
class HostPeerLine : public LineBackend {
  public:
    // inner: the console's end; peer_fd: the other end (owned, closed when
    // the peer leaves or at destruction).
    HostPeerLine(std::unique_ptr<LineBackend> inner, int peer_fd, const std::string& sim_options);
    ~HostPeerLine() override;

    void leave_after(size_t more) { budget_ = more; }
    bool gone() const { return peer_fd_ < 0; }
    uint64_t gone_ns() const { return gone_ns_; }
    const std::string& delivered() const { return delivered_; }
    SimLine* sim() const { return sim_; }
    LineBackend* inner() const { return inner_.get(); }

    std::string name() const override { return inner_->name(); }
    void set_line(const LineSettings& s) override { inner_->set_line(s); }
    void set_break(bool on) override { inner_->set_break(on); }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    uint8_t modem_status() override { return inner_->modem_status(); }
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return inner_->wait_fd(); }
    uint64_t next_event_ns() const override { return inner_->next_event_ns(); }
    void advance(uint64_t now_ns) override;

  private:
    void serve(uint64_t now_ns);
    void leave(uint64_t now_ns);

    std::unique_ptr<LineBackend> inner_;
    std::unique_ptr<LineBackend> sim_owner_;
    SimLine* sim_ = nullptr;
    int peer_fd_;
    size_t budget_ = SIZE_MAX;
    size_t in_flight_ = 0;  // written by the peer, not yet seen by the UART
    uint64_t gone_ns_ = 0;
    std::string delivered_;
};
