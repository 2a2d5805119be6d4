/*
 * Feeds probe_map_test small listings and device tables written to a scratch directory, then
 * compares the printed report byte for byte with a literal. Most tests write device.db first and
 * then call run(), which writes map.log, captures standard output and hands back the returned
 * count, or -1 on failure. The global OptionFlags selects the bus, and the global mmu_snapshot
 * holds the MMU registers picked out of the last listing. Sizes and offsets in the tables and in
 * the report are octal, so 10 bytes means four words. The bank line formatter is also called
 * directly, with register values.
 */
#include "probe/maptest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kelmo/console.h"
#include "probe/devicedb.h"
#include "probe_fixture.h"

namespace {

class MapTest : public ScratchDirTest {
  protected:
    // OptionFlags is a global of the program, so it is cleared on both sides of a test: a bus
    // chosen here must not reach the next test. Zero means Q-bus.
    void SetUp() override {
        ScratchDirTest::SetUp();
        OptionFlags = 0;
    }
    void TearDown() override {
        OptionFlags = 0;
        ScratchDirTest::TearDown();
    }

    // Runs the map test on a listing of the given lines.
    std::string run(const std::string& listing, int16_t* result = nullptr) {
        // Overwrites map.log on each call, so one test can try several listings against the same
        // device.db.
        write_file("map.log", listing);
        int16_t r = 0;
        std::string out = capture_stdout([&] { r = probe_map_test("map.log"); });
        if (result) *result = r;
        return out;
    }

    // Builds count listing lines for consecutive words, two bytes apart, each with the same
    // contents. Addresses print in octal without leading zeros, so the literal sets the digits:
    // 017777560 gives eight, 0160100 gives six.
    static std::string words(uint32_t from, int count, const char* value = "000000") {
        std::string s;
        for (int i = 0; i < count; ++i) {
            char line[40];
            std::snprintf(line, sizeof line, "%o/%s \r\n", unsigned(from + 2 * i), value);
            s += line;
        }
        return s;
    }
};

const char* const kHeader =
    "\n%d device addresses defined in database for comparison with iopage use\n";

// n counts the entries loaded from device.db, including those that the bus or the listing leaves
// unused.
std::string header(int n) {
    char buf[100];
    std::snprintf(buf, sizeof buf, kHeader, n);
    return buf;
}

TEST_F(MapTest, RunEndsAtGapAndTheFinalRunIsComparedToo) {
    write_file("device.db", "Q,17560,10,DLV11 console\nB,17776,2,PSW\n");
    int16_t lines = 0;
    // Four words from 17777560 make 10 octal bytes and fill the console entry. The offset is the
    // address within the 8 KB I/O page: 17777560 becomes 17560. No line follows 17777776, so that
    // run is compared only because the input ends.
    std::string out = run("Scanning 17760000 - 17777776\r\n@junk\r\n" + words(017777560, 4) +
                              words(017777600, 1) + "; 17777700/0 comment\n" + words(017777776, 1),
                          &lines);
    EXPECT_EQ(out, header(2) +
                       "\noffset 17560 with 10 bytes: DLV11 console "
                       "\noffset 17600 with 2 bytes - no match"
                       "\noffset 17776 with 2 bytes: PSW ");
    // 4 + 1 + 1 address lines; the heading, the junk and the line starting with a semicolon do not
    // count.
    EXPECT_EQ(lines, 6);
}

// The 11/23+'s ODT shows the locations reached by a line feed in six
// digits: in a listing of the 22-bit I/O page they are the same registers.
TEST_F(MapTest, SixDigitAddressesOfA22BitListingAreTheirTwins) {
    write_file("device.db",
               "B,12340,20,kernel PAR\nB,17560,10,console\nB,17572,6,MMR0-2\n"
               "B,17600,20,user PDR\n");
    // The first address has eight digits and marks the listing as 22-bit. The seven that follow
    // have six digits and must still join its run, or the 20-byte entry would not fit.
    std::string listing = "Scanning 17760000 - 17777776\r\n17772340/000000 \r\n";
    for (int i = 1; i < 8; ++i) {
        char l[32];
        std::snprintf(l, sizeof l, "%o/%06o \r\n", 0772340 + 2 * i, i < 7 ? 0200 * i : 0177600);
        listing += l;
    }
    listing += "17777560/000000 \r\n777562/000012 \r\n777564/000200 \r\n777566/000000 \r\n";
    listing += "17777572/000000 \r\n777574/000000 \r\n777576/000000 \r\n";
    EXPECT_EQ(run(listing), header(4) +
                                "\noffset 12340 with 20 bytes: kernel PAR "
                                "\noffset 17560 with 10 bytes: console "
                                "\noffset 17572 with 6 bytes: MMR0-2 "
                                "\nMMU disabled (R0 = 0) ");
    // The snapshot is filled only if 772342 to 772356 are taken as 17772342 to 17772356.
    EXPECT_EQ(mmu_snapshot.kpar_count, 8);
    EXPECT_EQ(mmu_snapshot.kpar[7], 0177600);
    EXPECT_EQ(mmu_snapshot.mmr_count, 3);

    // Eight digits with leading zeros are a memory address, not a twin, and
    // six-digit addresses before any 22-bit one are an 18-bit listing.
    EXPECT_EQ(run("777560/000000 \r\n777562/000000 \r\n777564/000200 \r\n"
                  "777566/000000 \r\n17777572/000000 \r\n00777574/000000 \r\n"),
              header(4) +
                  "\noffset 17560 with 10 bytes: console "
                  "\noffset 17572 with 2 bytes - no match"
                  "\noffset 17574 with 2 bytes - no match"
                  "\nMMU disabled (R0 = 0) ");
}

TEST_F(MapTest, RepeatedOrBackwardAddressEndsTheRun) {
    write_file("device.db", "B,100,2,x\n");
    // The lines read 100, 102, 102, 76. Only an address exactly two above the last one extends a
    // run, so the repeated 102 and the step back to 76 each start a new one, and 102 is reported
    // twice.
    std::string out = run(words(017760100, 2) + words(017760102, 1) + words(017760076, 1));
    EXPECT_EQ(out, header(1) +
                       "\noffset 100 with 2 bytes: x "
                       "\noffset 102 with 2 bytes - no match"
                       "\noffset 102 with 2 bytes - no match"
                       "\noffset 76 with 2 bytes - no match");
}

TEST_F(MapTest, RepeatedEntryFitsFourAndTheRestGoesOn) {
    // The R entry has a unit size of 10 and a total span of 40, so at most four units are matched,
    // whatever the length of the run.
    write_file("device.db", "QR,100,10,40,DLV11-J line\nQ,140,10,next\n");
    // 40 octal words are 100 octal bytes: 40 go to the four lines, 10 to the next entry, and 30
    // are left from offset 150.
    std::string out = run(words(0760100, 040));
    EXPECT_EQ(out, header(2) +
                       "\noffset 100 with 40 bytes: DLV11-J line - 4 fit"
                       "\noffset 140 with 10 bytes: next "
                       "\noffset 150 with 30 bytes - no match");
}

TEST_F(MapTest, BusFilterAndGapBeforeADevice) {
    write_file("device.db", "U,104,4,unibus only\nB,110,2,either\n");
    // Six words cover offsets 100 to 112. On the Q-bus the U entry is passed over and the gap
    // before 110 is 10 bytes; on the Unibus it shrinks to 4. A gap before a device reads "no dev
    // match", a remainder after the last one "- no match".
    const std::string listing = words(0160100, 6);
    EXPECT_EQ(run(listing), header(2) +
                                "\noffset 100 with 10 bytes: no dev match"
                                "\noffset 110 with 2 bytes: either "
                                "\noffset 112 with 2 bytes - no match");
    OptionFlags = OPT_UNIBUS;
    EXPECT_EQ(run(listing), header(2) +
                                "\noffset 100 with 4 bytes: no dev match"
                                "\noffset 104 with 4 bytes: unibus only "
                                "\noffset 110 with 2 bytes: either "
                                "\noffset 112 with 2 bytes - no match");
}

TEST_F(MapTest, LongDescriptionIsCutToTheReportBuffer) {
    write_file("device.db", "B,100,2," + std::string(200, 'd') + "\n");
    std::string out = run(words(0160100, 1));
    // With the header removed, the 25 characters of "offset 100 with 2 bytes: " leave room for 102
    // of the 200 letters.
    std::string line = out.substr(header(1).size());
    EXPECT_EQ(line.size(), 1u + 127u);  // the line feed, then 127 characters
    EXPECT_EQ(line.substr(0, 27), "\noffset 100 with 2 bytes: d");
}

// One MMR0 value, as its octal digits in the listing, and the text the report must end with.
struct MmrCase {
    const char* mmr0;
    const char* text;
};

class MapTestMmr : public MapTest, public ::testing::WithParamInterface<MmrCase> {};

TEST_P(MapTestMmr, ReportsModeFromMmr0) {
    write_file("device.db", "B,0,2,x\n");
    std::string out = run(words(017777572, 1, GetParam().mmr0));
    // Only the tail is compared, because the run at 17572 first gets its own line.
    EXPECT_EQ(out.substr(out.size() - std::string(GetParam().text).size()), GetParam().text);
}

// Bit 0 enables the MMU and bits 5 and 6 hold the mode: 141 octal gives 3, user; 41 gives 1, which
// is printed with question marks; 1 gives 0, kernel.
INSTANTIATE_TEST_SUITE_P(
    Modes, MapTestMmr,
    ::testing::Values(MmrCase{"000001", "\nMMU enabled (R0 = 1) => Kernel mode"},
                      MmrCase{"000141", "\nMMU enabled (R0 = 141) => User mode"},
                      MmrCase{"000041", "\nMMU enabled (R0 = 41) => CM bits = 1 ??"},
                      MmrCase{"000000", "\nMMU disabled (R0 = 0) "}));

TEST_F(MapTest, BankLinesForUpAndDownPages) {
    char line[128];
    // The last two arguments are PAR and PDR. 077406 has 177 octal in its length field, so 127 + 1
    // = 128 blocks of 64 bytes, ending at 17777.
    probe_bank_line(line, sizeof line, 0, 0, 077406);
    EXPECT_STREQ(line, "\nbank 0 ( 4Kw)  len = 128 maps to 00000000  up  to 00017777 RW");
    // Bit 3 of 0416 makes the page grow downward. Its length field is 1 and counts from the other
    // end: 127 - 1 = 126 blocks. PAR 1000 times 100 octal gives the start, 100000.
    probe_bank_line(line, sizeof line, 0, 01000, 0416);
    EXPECT_STREQ(line, "\nbank 0 ( 4Kw)  len = 126 maps to 00100000 down to 00060201 RW");
    probe_bank_line(
        line, sizeof line, 7, 0177600,
        0177412);  // downward, full length: end = start; PAR 177600 is physical 17760000
    EXPECT_STREQ(line, "\nbank 7 (32Kw)  len =   0 maps to 17760000 down to 17760000 RDONLY");
}

TEST_F(MapTest, BankTablesOnlyForCompleteGroups) {
    write_file("device.db", "B,0,2,x\n");
    std::string listing;
    for (int i = 0; i < 8; ++i) {
        char l[64];
        std::snprintf(l, sizeof l, "%o/077406 \n", 017772300 + 2 * i);  // kernel PDR i
        listing += l;
    }
    // Stops one short, so that eight PDRs with seven PARs print no table.
    for (int i = 0; i < 7; ++i) {
        char l[64];
        std::snprintf(l, sizeof l, "%o/%06o \n", 017772340 + 2 * i, 0200 * i);  // kernel PAR i
        listing += l;
    }
    std::string out = run(listing);
    EXPECT_EQ(out.find("Kernel PAR & PDR found"), std::string::npos);

    listing += "17772356/001600 \n";  // the eighth PAR
    out = run(listing);
    size_t at = out.find("\nKernel PAR & PDR found\nbank 0 ( 4Kw)  len = 128 maps to 00000000");
    EXPECT_NE(at, std::string::npos) << out;
    // PAR 1600 times 100 octal is 160000, and a full page ends at 177777.
    EXPECT_NE(out.find("\nbank 7 (32Kw)  len = 128 maps to 00160000  up  to 00177777 RW"),
              std::string::npos);
    EXPECT_EQ(out.find("User PAR & PDR found"), std::string::npos);
}

// A log of -ta -m: -ta's own dialogue (the user page registers stepped
// through, "777620/?" where nothing answered, the page address register
// written and read back) comes before the listing and is no part of it.
TEST_F(MapTest, TheAddressProbesDialogueBeforeTheListingIsLeftOut) {
    write_file("device.db", "B,17600,20,user PDR\nB,17640,20,user PAR\n");
    const std::string probe_dialogue = "@17777776/000000 \r\n@RS/000000 \r\n@17777600/000000 \r\n" +
                                       words(0777602, 7) + "777620/?\r\n@17777640/000000 \r\n";
    const std::string runs = header(2) +
                             "\noffset 17600 with 20 bytes: user PDR "
                             "\noffset 17640 with 20 bytes: user PAR \nUser PAR & PDR found";
    int16_t lines = 0;
    std::string out = run(probe_dialogue + "18 Bit\r\nScanning 17760000 - 17777776\r\n" +
                              words(017777600, 8) + words(017777640, 8),
                          &lines);
    // Compares only the start of the output, since the bank table follows the heading.
    EXPECT_EQ(out.rfind(runs, 0), 0u) << out;
    // Two groups of eight; the dialogue before "Scanning" adds nothing.
    EXPECT_EQ(lines, 16);
    // Without the heading (a listing cut out of a log) every line counts,
    // but a refusal is no answering address.
    out = run(words(017777600, 8) + "17777620/?\r\n" + words(017777640, 8), &lines);
    // 17777620 directly follows 17777616, so counting the refusal would add a 2-byte run at 17620
    // to the report.
    EXPECT_EQ(out.rfind(runs, 0), 0u) << out;
}

TEST_F(MapTest, LeadingBlanksUnreadableContentsAndOddOffsets) {
    write_file("device.db", "B,17572,6,MMR0-2\n");
    int16_t lines = 0;
    // MMR0 without a number: counted as an address, not recorded.
    std::string out = run("   17777572/xyz\n17777574/000000 \n17777576/000000 \n", &lines);
    EXPECT_EQ(out, header(1) + "\noffset 17572 with 6 bytes: MMR0-2 \nMMU disabled (R0 = 0) ");
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(mmu_snapshot.mmr_count, 2);

    // An odd address is recorded as the word below it.
    run("17777573/000001 \n");
    // One, not three: each run starts with an empty snapshot.
    EXPECT_EQ(mmu_snapshot.mmr_count, 1);
    EXPECT_EQ(mmu_snapshot.mmr[0], 1);
}

// A map test that has nothing to test fails (-1) with one message on
// standard error naming the file and the reason.
TEST_F(MapTest, MissingFilesStopEarly) {
    int16_t r = 0;
    ::testing::internal::CaptureStderr();
    // There is no device.db yet either, so the single message shows that the map log is opened
    // first.
    EXPECT_EQ(capture_stdout([&] { r = probe_map_test("absent.log"); }), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelmo: Failed to open map log file: absent.log: No such file or directory\n");
    EXPECT_EQ(r, -1);

    ::testing::internal::CaptureStderr();
    // The failed open of the database is reported on standard output, the abort on standard error,
    // so both streams are captured.
    EXPECT_EQ(run(words(0160100, 1), &r),
              "\nerror opening file: device.db: No such file or directory");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelmo: abort no valid definitions in device.db\n");
    EXPECT_EQ(r, -1);

    write_file("device.db", "; nothing but comments\n");
    ::testing::internal::CaptureStderr();
    // The file opens but yields no entry, so not even the header line is printed.
    EXPECT_EQ(run(words(0160100, 1), &r), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelmo: abort no valid definitions in device.db\n");
    EXPECT_EQ(r, -1);
}

// A map log that is a folder, or holds no address line (binary, empty, the
// wrong file), is no listing: -1 with a message, not a test that passed.
TEST_F(MapTest, MapLogWithoutAddressLinesFails) {
    // A usable database, so that each failure below can only come from the map log.
    write_file("device.db", "B,100,2,x\n");
    const std::string folder = dir_ + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The length is explicit because the data contains NUL bytes, and the literal is split so that
    // the E is not read as another hex digit of \x7f.
    write_file("binary.log", std::string("\x7f"
                                         "ELF\x02\x01\x01\0\0\0",
                                         10));
    write_file("empty.log", "");
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {folder, "kelmo: cannot read map log file " + folder + ": Is a directory\n"},
        {"binary.log",
         "kelmo: map log file binary.log holds no address line (a listing logged with -l<file> "
         "-m)\n"},
        {"empty.log",
         "kelmo: map log file empty.log holds no address line (a listing logged with -l<file> "
         "-m)\n"},
    };
    for (const auto& c : cases) {
        int16_t r = 0;
        ::testing::internal::CaptureStderr();
        capture_stdout([&] { r = probe_map_test(c.path.c_str()); });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(r, -1) << c.path;
    }
}

}  // namespace
