// tools/install-packages.sh against stand-ins for dpkg-query, apt-get, sudo
// and id that keep their state and a log of every call in a folder: what
// it names, what it asks apt-get for, as whom, and what it reports when the
// install does not work out.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/tools/process.h"

namespace setup_test {
namespace {

// dpkg-query -W -f=FORMAT PACKAGE: "ii " for the names in installed, "rc "
// (removed, configuration files left) for those in config-files.
constexpr const char* kDpkgQuery = R"(#!/bin/sh
for pkg; do :; done
while read -r p; do [ "$p" = "$pkg" ] && { printf 'ii '; exit 0; }; done <"$FAKE/installed"
if [ -f "$FAKE/config-files" ]; then
  while read -r p; do [ "$p" = "$pkg" ] && { printf 'rc '; exit 0; }; done <"$FAKE/config-files"
fi
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
)";

// apt-get update | install -y ... PACKAGE...: logs the call with the
// DEBIAN_FRONTEND it sees; install marks the packages installed, except the
// one named in never-arrives.  update-fails and install-fails make those fail.
constexpr const char* kAptGet = R"(#!/bin/sh
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$FAKE/log"
case $1 in
  update) [ -f "$FAKE/update-fails" ] && exit 100 ;;
  install)
    [ -f "$FAKE/install-fails" ] && exit 100
    never=""
    [ -f "$FAKE/never-arrives" ] && read -r never <"$FAKE/never-arrives"
    shift
    for p; do
      case $p in -*) continue ;; esac
      [ "$p" = "$never" ] || echo "$p" >>"$FAKE/installed"
    done ;;
esac
exit 0
)";

// sudo [VAR=value...] COMMAND...: logs the call and, as the real one does,
// runs the command with a fresh environment plus the variables given.
constexpr const char* kSudo = R"(#!/bin/sh
echo "sudo $*" >>"$FAKE/log"
exec /usr/bin/env -i PATH="$PATH" FAKE="$FAKE" "$@"
)";

constexpr const char* kId = R"(#!/bin/sh
echo "$FAKE_UID"
)";

// Two groups sharing one package.
constexpr const char* kList = R"(# the groups of the tests
run   cc-tool    compiles the sources
run   builder    runs the build

test  framework  the tests' framework
test  builder    runs the build
)";

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        ASSERT_FALSE(scratch.path().empty());
        fs::create_directories(scratch / "tools");
        fs::create_directories(scratch / "bin");
        fs::create_directories(state());
        fs::copy_file(source_dir() / "tools" / "install-packages.sh", script());
        write_file(scratch / "tools" / "packages.txt", kList);
        write_file(scratch / "bin" / "dpkg-query", kDpkgQuery, true);
        write_file(scratch / "bin" / "apt-get", kAptGet, true);
        write_file(scratch / "bin" / "sudo", kSudo, true);
        write_file(scratch / "bin" / "id", kId, true);
        installed({});
    }

    std::filesystem::path state() const { return scratch / "state"; }
    std::filesystem::path script() const { return scratch / "tools" / "install-packages.sh"; }

    void installed(const std::vector<std::string>& packages) {
        std::string text;
        for (const std::string& p : packages)
            text += p + "\n";
        write_file(state() / "installed", text);
    }

    // The script as make calls it, with only the stand-ins on the PATH.
    Ran install(const std::vector<std::string>& args, int uid = 0,
                const std::vector<std::string>& more_env = {}) {
        std::vector<std::string> argv = {"/bin/sh", script().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"PATH=" + (scratch / "bin").string(),
                                        "FAKE=" + state().string(),
                                        "FAKE_UID=" + std::to_string(uid)};
        env.insert(env.end(), more_env.begin(), more_env.end());
        return run(argv, env, scratch / "output");
    }

    std::string log() const { return read_file(state() / "log"); }

    Scratch scratch;
};

constexpr const char* kNamesBoth =
    "make test needs these Debian packages, which are not installed:\n"
    "  builder             runs the build\n"
    "  framework           the tests' framework\n";

TEST_F(Installer, NothingMissingPrintsAndInstallsNothing) {
    installed({"cc-tool", "builder", "framework"});
    const Ran r = install({"make test", "run", "test"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(log(), "");
}

// The missing packages of the groups asked for, each once and with its
// reason, are named before apt-get is called for exactly those.
TEST_F(Installer, NamesWhatIsMissingAndWhyThenInstallsIt) {
    installed({"cc-tool"});
    Ran r = install({"make test", "run", "test"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string(kNamesBoth) +
                            "Installing them: apt-get update, then apt-get install -y "
                            "--no-install-recommends builder framework\n");
    EXPECT_EQ(log(),
              "apt-get update [DEBIAN_FRONTEND=noninteractive]\n"
              "apt-get install -y --no-install-recommends builder framework "
              "[DEBIAN_FRONTEND=noninteractive]\n");

    // Installed now: the next run is silent.
    r = install({"make test", "run", "test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");

    // Another group alone asks only for its own.
    installed({});
    std::filesystem::remove(state() / "log");
    r = install({"make run", "run"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("make run needs"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("framework"), std::string::npos) << r.output;
    EXPECT_NE(log().find("install -y --no-install-recommends cc-tool builder ["), std::string::npos)
        << log();
}

// A package removed with its configuration files kept is still known to
// dpkg, but not installed.
TEST_F(Installer, ConfigurationFilesAloneAreNotInstalled) {
    installed({"cc-tool", "builder"});
    write_file(state() / "config-files", "framework\n");
    const Ran r = install({"make test", "run", "test"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(log().find("--no-install-recommends framework ["), std::string::npos) << log();
}

TEST_F(Installer, InstallNoNamesThemAndInstallsNothing) {
    installed({"cc-tool"});
    const Ran r = install({"make test", "run", "test"}, 1000, {"INSTALL=no"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string(kNamesBoth) + "INSTALL=no: not installing them.\n");
    EXPECT_EQ(log(), "");
}

// Who runs apt-get and how it ends: the exit status, a text the output
// holds, and the calls logged (sudo's own and apt-get's).
struct InstallCase {
    const char* name;
    int uid;
    bool have_sudo;
    const char* state_file;  // made in the stand-ins' state, "" for none
    const char* state_text;
    int want_status;
    const char* want_said;
    const char* want_log;
};

void PrintTo(const InstallCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallOutcome : public Installer, public ::testing::WithParamInterface<InstallCase> {};

constexpr const char* kRootLog =
    "apt-get update [DEBIAN_FRONTEND=noninteractive]\n"
    "apt-get install -y --no-install-recommends builder framework "
    "[DEBIAN_FRONTEND=noninteractive]\n";

const InstallCase kInstallCases[] = {
    {"AsRoot", 0, true, "", "", 0, "Installing them: apt-get update", kRootLog},
    {"ThroughSudoWhenNotRoot", 1000, true, "", "", 0, "Installing them: sudo apt-get update",
     "sudo DEBIAN_FRONTEND=noninteractive apt-get update\n"
     "apt-get update [DEBIAN_FRONTEND=noninteractive]\n"
     "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends builder "
     "framework\n"
     "apt-get install -y --no-install-recommends builder framework "
     "[DEBIAN_FRONTEND=noninteractive]\n"},
    {"NotRootAndNoSudo", 1000, false, "", "", 1,
     "not root and no sudo: install them as root with apt-get install builder framework", ""},
    {"UpdateFailsInstallGoesOn", 0, true, "update-fails", "", 0,
     "apt-get update failed; trying the install anyway", kRootLog},
    {"InstallFails", 0, true, "install-fails", "", 1, "apt-get install failed: builder framework",
     kRootLog},
    {"PackageNeverArrives", 0, true, "never-arrives", "framework\n", 1,
     "still not installed after apt-get: framework", kRootLog},
};

TEST_P(InstallOutcome, Ends) {
    const InstallCase& c = GetParam();
    installed({"cc-tool"});
    if (!c.have_sudo) std::filesystem::remove(scratch / "bin" / "sudo");
    if (*c.state_file) write_file(state() / c.state_file, c.state_text);
    const Ran r = install({"make test", "run", "test"}, c.uid);
    EXPECT_EQ(r.status, c.want_status) << r.output;
    EXPECT_EQ(r.output.rfind(kNamesBoth, 0), 0u) << "named first:\n" << r.output;
    EXPECT_NE(r.output.find(c.want_said), std::string::npos) << r.output;
    EXPECT_EQ(log(), c.want_log);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallOutcome, ::testing::ValuesIn(kInstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Not a Debian system: nothing can be checked; what is needed is said and
// the build goes on to find what it finds.
TEST_F(Installer, WithoutDpkgSaysWhatIsNeededAndGoesOn) {
    std::filesystem::remove(scratch / "bin" / "dpkg-query");
    const Ran r = install({"make run", "run"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("nothing is checked; make run needs (as Debian names them): cc-tool "
                            "builder"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(log(), "");
}

TEST_F(Installer, BadListOrArgumentsFail) {
    write_file(scratch / "tools" / "packages.txt",
               std::string(kList) + "test\n" + "test  Bad/Name  reason\n");
    Ran r = install({"make test", "run", "test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("packages.txt line 7: not \"group package reason\""), std::string::npos)
        << r.output;

    write_file(scratch / "tools" / "packages.txt", kList);
    r = install({"make test", "tset"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no package of group tset"), std::string::npos) << r.output;

    r = install({"make test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;
    EXPECT_EQ(log(), "");
}

// The repository's own list reads, running needs only the compiler and the
// build tools while the tests' framework is in the test group, and the
// README names the same packages.
TEST_F(Installer, RepositoryListRunNeedsOnlyTheBuildTools) {
    std::filesystem::copy_file(source_dir() / "tools" / "packages.txt",
                               scratch / "tools" / "packages.txt",
                               std::filesystem::copy_options::overwrite_existing);
    auto named = [&](const std::vector<std::string>& groups) {
        std::vector<std::string> args = {"make x"};
        args.insert(args.end(), groups.begin(), groups.end());
        const Ran r = install(args, 0, {"INSTALL=no"});
        EXPECT_EQ(r.status, 0) << r.output;
        std::set<std::string> names;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  ", 0) == 0) {
                std::istringstream words(line);
                std::string name, reason;
                words >> name >> reason;
                EXPECT_FALSE(reason.empty()) << "no reason given: " << line;
                EXPECT_TRUE(names.insert(name).second) << "named twice: " << name;
            }
        return names;
    };
    const std::set<std::string> run = named({"run"});
    EXPECT_EQ(run, (std::set<std::string>{"cmake", "g++", "make"}));
    const std::set<std::string> test = named({"run", "test"});
    for (const char* p : {"cmake", "g++", "make", "libgtest-dev", "tmux", "simh"})
        EXPECT_TRUE(test.count(p)) << p;

    // The README's first lines say what each command installs.
    const std::string readme = read_file(source_dir() / "README.md");
    auto said = [&](const std::string& lead) {
        std::set<std::string> names;
        const size_t at = readme.find(lead);
        EXPECT_NE(at, std::string::npos) << "README.md has no \"" << lead << "\"";
        if (at == std::string::npos) return names;
        const size_t from = at + lead.size();
        std::istringstream words(readme.substr(from, readme.find('`', from) - from));
        for (std::string w; words >> w;)
            names.insert(w);
        return names;
    };
    EXPECT_EQ(said("`make run` installs `"), run);
    std::set<std::string> test_only;
    for (const std::string& p : test)
        if (!run.count(p)) test_only.insert(p);
    EXPECT_EQ(said("`make test` installs those and `"), test_only);
}

}  // namespace
}  // namespace setup_test
