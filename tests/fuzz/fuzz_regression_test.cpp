// Every input kept for the fuzz targets (the starting corpus and the inputs
// that once found a fault) run through the targets' entry points in the
// normal build, so a fault found by fuzzing stays mended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    FuzzEntry entry;
};

const Target kTargets[] = {
    {"console_ini", fuzz_console_ini},   {"device_db", fuzz_device_db},
    {"map_log", fuzz_map_log},           {"dump_file", fuzz_dump_file},
    {"listing", fuzz_listing},           {"upload_file", fuzz_upload_file},
    {"key_decoder", fuzz_key_decoder},   {"odt_pump", fuzz_odt_pump},
    {"odt_exchange", fuzz_odt_exchange}, {"xfer_frames", fuzz_xfer_frames},
};

std::vector<fs::path> inputs_in(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Test names and messages show the target's name.
void PrintTo(const Target& t, std::ostream* os) {
    *os << t.name;
}

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, KeptInputsRunClean) {
    const fs::path root = KELMO_FUZZ_DIR;
    const Target& t = GetParam();
    const std::vector<fs::path> starts = inputs_in(root / "corpus" / t.name);
    ASSERT_FALSE(starts.empty()) << "no starting inputs for " << t.name;
    std::vector<fs::path> all = starts;
    for (const fs::path& p : inputs_in(root / "crashes" / t.name))
        all.push_back(p);
    for (const fs::path& p : all) {
        SCOPED_TRACE(p.string());
        // Named first: a fault aborts the test before any assertion speaks.
        std::fprintf(stderr, "%s: %s\n", t.name, p.string().c_str());
        const std::vector<uint8_t> data = read_all(p);
        // A fault aborts the whole test with the sanitizer's or the
        // check's report naming the input's target.
        EXPECT_EQ(t.entry(data.data(), data.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
