// data/device.db against the simulated PDP-11's I/O page table: every block
// the machine answers is named, for the Q-bus, by entries that fit it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "kelmo/console.h"
#include "probe/devicedb.h"
#include "probe/maptest.h"
#include "probe/report.h"
#include "probe_rig.h"
#include "pdp11/iopage_table.h"
#include "pdp11/pdp11_machine.h"

namespace {

// Loads the device database into the shared table, has the matching code name blocks of answering
// words, and reads the printed report back to judge the names. The fixture sets the table, its
// entry count and the bus option before a test body runs. Blocks reach the matcher either straight
// from a simulated machine's answers or through a written map log. In both cases the captured
// output becomes a list of spans, checked two ways: no reported span may be unnamed, and each word
// of the blocks expected on that machine must lie in a named span.
struct Span {
    unsigned offset, length;
    bool named;
};

// The report lines of probe_match_devices as offset ranges.
std::vector<Span> parse_report(const std::string& out) {
    std::vector<Span> spans;
    size_t at = 0;
    while ((at = out.find("\noffset ", at)) != std::string::npos) {
        // Steps past the newline just matched so that the next search moves on; the newline ending
        // this line is left in place, since it may open the next report line.
        ++at;
        unsigned off = 0, len = 0;
        EXPECT_EQ(std::sscanf(out.c_str() + at, "offset %o with %o bytes", &off, &len), 2);
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        // Either wording marks a block without a name, so a line counts as named only when both
        // are absent.
        const bool unnamed = line.find(": no dev match") != std::string::npos ||
                             line.find(" - no match") != std::string::npos;
        spans.push_back({off, len, !unnamed});
    }
    return spans;
}

class DeviceDbData : public ProbeRig {
  protected:
    void SetUp() override {
        ProbeRig::SetUp();
        copy_device_db();
        std::string messages = capture_stdout([&] { loaded_ = db_load(); });
        EXPECT_EQ(messages, "");
        // A failed load returns -1, which as an unsigned count would become 65535, so it is stored
        // as 0.
        db_count = loaded_ > 0 ? uint16_t(loaded_) : 0;
        OptionFlags = 0;  // Q-bus
    }
    int16_t loaded_ = 0;
};

TEST_F(DeviceDbData, LoadsCleanlyInAscendingOrder) {
    ASSERT_GT(loaded_, 0);
    EXPECT_LT(loaded_, DB_MAX_ENTRIES);  // room to spare, and no "max allocated"
    for (int i = 1; i < loaded_; ++i) {
        EXPECT_LE(db_entries[i - 1].address, db_entries[i].address) << db_entries[i].description;
    }
    for (int i = 0; i < loaded_; ++i) {
        const DeviceEntry& e = db_entries[i];
        EXPECT_GT(e.size, 0) << e.description;
        EXPECT_EQ(e.address % 2, 0) << e.description;
        // The end is exclusive: an entry at 017776 with 2 bytes ends exactly at 020000, the size
        // of the I/O page.
        EXPECT_LE(uint32_t(e.address) + e.size, 020000u) << e.description;
        if (e.bus & DB_REPEAT) {
            // The span of a repeated device has to hold at least one whole copy of it.
            EXPECT_GE(e.span, e.size) << e.description;
        }
        // A report line keeps the whole description.
        EXPECT_LT(std::string(e.description).size(), 80u) << e.description;
    }
}

struct MachineCase {
    int bits;
    bool mmu;
};

class DeviceDbNamesSim : public DeviceDbData, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(DeviceDbNamesSim, EveryBlockIsNamedOnTheQbus) {
    const MachineCase& c = GetParam();
    Pdp11Machine m(c.bits, c.mmu);
    // The runs of answering words, as a scan of the whole page finds them.
    std::string out;
    out = capture_stdout([&] {
        // -1 means no run is open, because offset 0 is itself a valid start.
        int32_t run = -1;
        // The extra pass at 020000 reads nothing and counts as silence, which closes a run
        // reaching the top of the page: one begun at 017760 is reported with 020 bytes.
        for (uint32_t off = 0; off <= 020000; off += 2) {
            uint16_t v;
            const bool answers = off < 020000 && m.read(m.iopage_base() + off, &v);
            if (answers && run < 0) run = int32_t(off);
            if (!answers && run >= 0) {
                probe_match_devices(uint16_t(run), uint16_t(off - uint32_t(run)), REPORT_STDOUT);
                run = -1;
            }
        }
    });
    const std::vector<Span> spans = parse_report(out);
    for (const Span& s : spans)
        EXPECT_TRUE(s.named) << std::oct << s.offset << "\n" << out;

    // The loop above would pass on an empty report, so the table is now checked word by word. A
    // block may be covered by several spans.
    for (const IoBlock& b : target_iopage_table()) {
        if (!target_iopage_present(b, c.bits, c.mmu)) continue;
        for (unsigned off = b.offset; off < unsigned(b.offset) + b.length; off += 2) {
            bool covered = false;
            for (const Span& s : spans)
                covered |= s.named && off >= s.offset && off < s.offset + s.length;
            EXPECT_TRUE(covered) << b.name << " at offset " << std::oct << off;
        }
    }
}

// Map logs as the real consoles leave them.  The 11/23+ (22 bits, memory
// management without D space) shows the address it opened with "/" in eight
// digits and those reached by a line feed in six; the 11/03 shows six digits
// throughout and ends its lines with LF CR.
struct LogCase {
    const char* name;
    int bits;
    bool mmu;
    const char* line_end;
};

class DeviceDbNamesLog : public DeviceDbData, public ::testing::WithParamInterface<LogCase> {};

TEST_P(DeviceDbNamesLog, EveryBlockIsNamed) {
    const LogCase& c = GetParam();
    std::string log = "Scanning\r\n";
    uint32_t previous = 0;
    for (const std::string& line : sim_iopage_listing(c.bits, c.mmu, false)) {
        uint32_t addr = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%" SCNo32, &addr), 1);
        // An address two above the last one counts as reached by line feed. With 22 bits, 17777560
        // is written in full, and 17777562 after it becomes 777562.
        const bool stepped = addr == previous + 2;
        char shown[16];
        std::snprintf(shown, sizeof shown, stepped ? "%06" PRIo32 : "%" PRIo32,
                      stepped ? addr & 0777777 : addr);
        log += shown + line.substr(line.find('/')) + c.line_end;
        previous = addr;
    }
    write_file("map.log", log);
    const std::string out = capture_stdout([] { probe_map_test("map.log"); });

    const std::vector<Span> spans = parse_report(out);
    ASSERT_FALSE(spans.empty()) << out;
    for (const Span& s : spans)
        EXPECT_TRUE(s.named) << std::oct << s.offset << "\n" << out;
    for (const IoBlock& b : target_iopage_table()) {
        // The last argument matches the one given to the listing, so only blocks that the log
        // could contain are expected.
        if (!target_iopage_present(b, c.bits, c.mmu, false)) continue;
        for (unsigned off = b.offset; off < unsigned(b.offset) + b.length; off += 2) {
            bool covered = false;
            for (const Span& s : spans)
                covered |= s.named && off >= s.offset && off < s.offset + s.length;
            EXPECT_TRUE(covered) << b.name << " at offset " << std::oct << off;
        }
    }
    if (c.mmu) {
        EXPECT_NE(out.find("\nMMU disabled (R0 = 0) \nKernel PAR & PDR found"), std::string::npos)
            << out;
        // 128 blocks of 64 bytes make 8192 bytes, 020000 in octal, so a page starting at 17760000
        // ends at 17777777.
        EXPECT_NE(out.find("\nbank 7 (32Kw)  len = 128 maps to 17760000  up  to 17777777 RW"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nUser PAR & PDR found"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("MMU"), std::string::npos) << out;
    }
}

// The name field becomes the test's suffix, so it must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Consoles, DeviceDbNamesLog,
                         ::testing::Values(LogCase{"kdf11", 22, true, "\r\n"},
                                           LogCase{"kd11", 16, false, "\n\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sim, DeviceDbNamesSim,
                         ::testing::Values(MachineCase{16, false}, MachineCase{18, false},
                                           MachineCase{18, true}, MachineCase{22, false},
                                           MachineCase{22, true}));

}  // namespace
