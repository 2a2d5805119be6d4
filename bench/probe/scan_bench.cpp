// -m over the whole I/O page of the simulated PDP-11 (bits=22, mmu=1) on the
// real clock, interrupt-driven, at 9600 and 38400 baud.
//
// Reported per run:
//   ms_per_address   wall time of the scan / 4096 addresses
//   line_ms_per_addr the time the characters received for the scan need on
//                    the line at that speed, per address (10 bits each)
//   chars_out/in     characters sent and received during the scan
//   listed, wrong    words the listing shows, and how many of them differ
//                    from what the machine holds (characters lost on the way)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/iopage_listing.h"
#include "kelmo/console.h"
#include "lines/line_script.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/pdp11_machine.h"
#include "pdp11/sim_backend.h"

namespace {

namespace fs = std::filesystem;

// Counts the characters on the wire in both directions.
class CountingLine : public LineBackend {
  public:
    explicit CountingLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    void set_line(const LineSettings& s) override { inner_->set_line(s); }
    void set_break(bool on) override { inner_->set_break(on); }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    uint8_t modem_status() override { return inner_->modem_status(); }
    void transmit(uint8_t byte, uint64_t now_ns) override {
        ++sent;
        inner_->transmit(byte, now_ns);
    }
    bool receive(RxChar* out, uint64_t now_ns) override {
        const bool got = inner_->receive(out, now_ns);
        if (got) ++received;
        return got;
    }
    int wait_fd() const override { return inner_->wait_fd(); }
    uint64_t next_event_ns() const override { return inner_->next_event_ns(); }
    void advance(uint64_t now_ns) override { inner_->advance(now_ns); }

    uint64_t sent = 0, received = 0;

  private:
    std::unique_ptr<LineBackend> inner_;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void BM_IoPageScan(benchmark::State& state) {
    const unsigned baud = unsigned(state.range(0));
    const fs::path old = fs::current_path();
    char tmpl[] = "/tmp/kelmo-probe-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    fs::current_path(dir);
    {
        std::ofstream ini("console.ini");
        ini << "port 1\nirq 3\nbaud " << baud << ",N,8,1\n";
    }
    const std::set<std::string> want = iopage_listing();

    double ms = 0;
    uint64_t sent = 0, received = 0;
    size_t listed = 0, wrong = 0;
    for (auto _ : state) {
        console_reset();
        PcConfig cfg;
        cfg.clock = ClockMode::Real;
        cfg.com[0] = std::make_unique<ScriptedLine>();
        std::string error;
        auto line = std::make_unique<CountingLine>(target_make_sim("bits=22,mmu=1", &error));
        CountingLine* counting = line.get();
        cfg.com[1] = std::move(line);
        pc_reset(std::move(cfg));
        pc_video_install(false);
        pc_keyboard_install(false);
        fs::remove("scan.log");

        char a0[] = "kelmo", a1[] = "-lscan.log", a2[] = "-m";
        char* argv[] = {a0, a1, a2, nullptr};
        // Start-up's own traffic (none) is not counted; the scan is all of it.
        const auto t0 = std::chrono::steady_clock::now();
        const int status = console_start(3, argv);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                 .count();
        if (status == -1) console_stop();
        sent = counting->sent;
        received = counting->received;

        const std::string log = read_file("scan.log");
        listed = wrong = 0;
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find("\r\n", at);
            if (end == std::string::npos) end = log.size();
            const std::string l = log.substr(at, end - at);
            if (l.find('/') != std::string::npos) {
                ++listed;
                if (!want.count(l)) ++wrong;
            }
            at = end + 2;
        }
    }
    state.counters["ms_per_address"] = ms / 4096.0;
    state.counters["line_ms_per_addr"] = double(received) * 10.0 * 1000.0 / baud / 4096.0;
    state.counters["chars_out"] = double(sent);
    state.counters["chars_in"] = double(received);
    state.counters["listed"] = double(listed);
    state.counters["expected"] = double(want.size());
    state.counters["wrong"] = double(wrong);
    console_reset();
    fs::current_path(old);
    fs::remove_all(dir);
}

BENCHMARK(BM_IoPageScan)->Arg(9600)->Arg(38400)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
