// The top CMakeLists on a machine without GoogleTest (find_package made to
// find nothing): the programs are still configured and the tests left
// out; asking for the tests then stops the configure with a reason.
#include <gtest/gtest.h>

#include "tests/tools/process.h"

namespace setup_test {
namespace {

// Both tests configure the real source tree into a fresh scratch folder and judge the result by
// exit status and captured output. The AUTO case then queries the generated build tree for its
// targets, so its configure must succeed first; the ON case ends at the configure.
Ran configure(const Scratch& scratch, const std::string& build_tests) {
    // run passes on only the variables listed, so PATH is handed over explicitly; the fallback
    // also keeps a null pointer out of the string.
    const char* path = std::getenv("PATH");
    return run({KELMO_CMAKE, "-S", source_dir().string(), "-B", (scratch / "build").string(),
                "-DCMAKE_CXX_COMPILER=" KELMO_CXX_COMPILER, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                "-DBUILD_TESTS=" + build_tests},
               {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, scratch / "configure.out");
}

TEST(ConfigureWithoutGoogleTest, BuildsTheProgramsWithoutTheTests) {
    Scratch scratch;
    // With an empty path, scratch / "build" would be a relative path in the current directory.
    ASSERT_FALSE(scratch.path().empty());
    const Ran r = configure(scratch, "AUTO");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("GoogleTest not found: building the programs without the tests"),
              std::string::npos)
        << r.output;

    const char* path = std::getenv("PATH");
    const Ran targets =
        run({KELMO_CMAKE, "--build", (scratch / "build").string(), "--target", "help"},
            {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, scratch / "targets.out");
    ASSERT_EQ(targets.status, 0) << targets.output;
    // The leading dots and the newline match whole names: "kelmo_x" would not count as "kelmo".
    for (const char* program : {"kelmo", "vostix", "framlet", "pdp11sim"})
        EXPECT_NE(targets.output.find("... " + std::string(program) + "\n"), std::string::npos)
            << program << " is not built:\n"
            << targets.output;
    EXPECT_EQ(targets.output.find("e2e_test"), std::string::npos) << targets.output;
}

TEST(ConfigureWithoutGoogleTest, TestsAskedForStopTheConfigure) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const Ran r = configure(scratch, "ON");
    EXPECT_NE(r.status, 0) << r.output;
    // A cmake that cannot start also gives a nonzero status (127), so the message ties the failure
    // to GoogleTest.
    EXPECT_NE(r.output.find("BUILD_TESTS=ON but GoogleTest was not found"), std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace setup_test
