// What `make install` leaves, the manual pages and the bash completion, and
// where the installed kelmo finds console.ini and device.db.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/common/tmux.h"
#include "tests/tools/process.h"

namespace install_test {
namespace {

using setup_test::Ran;
using setup_test::read_file;
using setup_test::Scratch;
using setup_test::source_dir;
using setup_test::write_file;
namespace fs = std::filesystem;

// Each name serves as the program's file name, its man page (NAME.1.gz), its completion file and
// the bash function _NAME, so an entry added here must have all four, and a --version output that
// starts with the name.
const char* const kPrograms[] = {"kelmo", "vostix", "framlet", "pdp11sim"};

std::string path_env() {
    // getenv gives null when PATH is unset, and appending a null pointer to a string is undefined,
    // hence the fallback.
    const char* path = std::getenv("PATH");
    return std::string("PATH=") + (path ? path : "/usr/bin:/bin");
}

// Installs the build under scratch/stage with PREFIX /usr.  The install
// script runs with a component named, so its list goes to a manifest of its
// own and build/install_manifest.txt of a real `make install` stays.
fs::path install_into(const Scratch& scratch) {
    // DESTDIR goes in front of the prefix, so a file meant for /usr/bin lands in stage/usr/bin and
    // the machine's own /usr stays untouched.
    const fs::path stage = scratch / "stage";
    // Unspecified is the component CMake gives to install rules that name none, so naming it still
    // installs those rules.
    const Ran r = setup_test::run(
        {KELMO_CMAKE, "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_INSTALL_COMPONENT=Unspecified", "-P",
         KELMO_BUILD_DIR "/cmake_install.cmake"},
        {"DESTDIR=" + stage.string(), path_env()}, scratch / "install.out");
    // EXPECT, because ASSERT needs a function returning void. After a failed install the caller
    // still gets the path and goes on with whatever is there.
    EXPECT_EQ(r.status, 0) << r.output;
    return stage;
}

// Paths come back relative to root and sorted, since the order of directory iteration is
// unspecified and the caller compares whole lists. Folders are left out, so an empty one does not
// show. A root that does not exist makes the iterator throw.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Every option --help names, as written there ("--port N", "-l<file>"):
// the comma-separated items of the lines indented by two spaces.
std::vector<std::string> help_options(const std::string& help) {
    std::vector<std::string> options;
    for (const std::string& line : testtmux::split_lines(help)) {
        if (line.rfind("  -", 0) != 0) continue;
        // The tag runs from column 2 to the next double space: "  -h, --help  text" has that at
        // 12, so 10 characters are taken, "-h, --help". With no double space, find gives npos and
        // substr takes the rest of the line.
        std::string tag = line.substr(2, line.find("  ", 2) - 2);
        // For "-h, --help" the comma is at 2: "-h" is stored and at becomes 4. The next search
        // finds no comma, so "--help" is stored and at becomes npos, which ends the loop.
        for (size_t at = 0; at != std::string::npos;) {
            const size_t comma = tag.find(", ", at);
            options.push_back(tag.substr(at, comma - at));
            at = comma == std::string::npos ? comma : comma + 2;
        }
    }
    return options;
}

// Runs the program from the build's programs folder, not from a staged install. The exit status is
// not looked at here; a help text without options shows up in the man page test, which wants at
// least four.
std::string help_of(const std::string& program) {
    Scratch scratch;
    return setup_test::run({testtmux::programs_dir() + "/" + program, "--help"}, {path_env()},
                           scratch / "help.out")
        .output;
}

TEST(Install, LeavesExactlyTheListedFiles) {
    Scratch scratch;
    const fs::path stage = install_into(scratch);
    // The list is compared for equality below, so a file installed but not named here fails the
    // test just as a missing one does.
    std::vector<std::string> want = {
        "usr/share/kelmo/device.db",
        "usr/share/kelmo/xdisk.lst",
        "usr/share/kelmo/xdisk.mac",
        "usr/share/kelmo/xfer.lst",
        "usr/share/kelmo/xfer.mac",
        "usr/share/doc/kelmo/README.md",
        "usr/share/doc/kelmo/data/transfer.md",
    };
    for (const char* p : kPrograms) {
        want.push_back(std::string("usr/bin/") + p);
        want.push_back(std::string("usr/share/man/man1/") + p + ".1.gz");
        want.push_back(std::string("usr/share/bash-completion/completions/") + p);
    }
    // The wanted pages are read from the source folder, so a new .md directly in docs must be
    // installed without any change here. Subfolders are not entered.
    for (const auto& e : fs::directory_iterator(source_dir() / "docs"))
        if (e.path().extension() == ".md")
            want.push_back("usr/share/doc/kelmo/docs/" + e.path().filename().string());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_under(stage), want);

    for (const char* p : kPrograms) {
        const Ran v = setup_test::run({(stage / "usr/bin" / p).string(), "--version"}, {},
                                      scratch / "version.out");
        EXPECT_EQ(v.status, 0) << p << ": " << v.output;
        // rfind with position 0 can match only at the start, so this asks that the output begin
        // with the program's name.
        EXPECT_EQ(v.output.rfind(p, 0), 0u) << v.output;
    }
}

// --list-files of the installed kelmo, started in a folder of its own, for
// each place a file can be.
struct SearchCase {
    const char* name;
    std::vector<std::string> here;    // files in the current folder
    // The folder is home/.config/kelmo when env holds "HOME", otherwise config/kelmo, both in the
    // scratch folder.
    std::vector<std::string> config;  // files in the config folder
    // These are marks, not NAME=value pairs: "XDG" sets an absolute XDG_CONFIG_HOME, "XDG=rel" a
    // relative one, and "HOME" chooses where the config files are put. HOME itself is set in every
    // case.
    std::vector<std::string> env;     // of XDG_CONFIG_HOME and HOME: which are set
    std::vector<std::string> args;
    const char* console_ini;  // the line --list-files shows (@ is the scratch folder)
    // An empty string leaves the device.db line unchecked.
    const char* device_db;
};

TEST(Install, InstalledKelmoFindsItsFilesFromAnyFolder) {
    Scratch scratch;
    // One install serves all the cases; only the folders around it are rebuilt.
    const fs::path stage = install_into(scratch);
    const std::string s = scratch.path().string();
    const SearchCase cases[] = {
        {"the current folder first",
         {"console.ini", "device.db"},
         {"console.ini", "device.db"},
         {"XDG"},
         {},
         "console.ini  console.ini",
         "device.db    device.db"},
        {"then XDG_CONFIG_HOME/kelmo",
         {},
         {"console.ini", "device.db"},
         {"XDG"},
         {},
         "console.ini  @/config/kelmo/console.ini",
         "device.db    @/config/kelmo/device.db"},
        {"then ~/.config/kelmo",
         {},
         {"console.ini"},
         {"HOME"},
         {},
         "console.ini  @/home/.config/kelmo/console.ini",
         "device.db    @/stage/usr/share/kelmo/device.db"},
        {"a relative XDG_CONFIG_HOME is not used",
         {},
         {"console.ini"},
         {"HOME", "XDG=rel"},
         {},
         "console.ini  @/home/.config/kelmo/console.ini",
         "device.db    @/stage/usr/share/kelmo/device.db"},
        {"nothing but the installed device.db",
         {},
         {},
         {"XDG"},
         {},
         "console.ini  (none found)",
         "device.db    @/stage/usr/share/kelmo/device.db"},
        {"--config wins over every console.ini",
         {"console.ini", "my.ini"},
         {"console.ini"},
         {"XDG"},
         {"--config", "my.ini"},
         "console.ini  my.ini",
         ""},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The folders of the case before are removed, or a file left in one of them could be found
        // first and hide the place this case is about.
        fs::remove_all(scratch / "here");
        fs::remove_all(scratch / "config");
        fs::remove_all(scratch / "home");
        fs::create_directories(scratch / "here");
        const bool home = std::count(c.env.begin(), c.env.end(), "HOME") != 0;
        const fs::path config = home ? scratch / "home/.config/kelmo" : scratch / "config/kelmo";
        fs::create_directories(config);
        for (const std::string& f : c.here)
            write_file(scratch / "here" / f, "baud 9600\n");
        for (const std::string& f : c.config)
            write_file(config / f, "baud 9600\n");
        // HOME points into the scratch folder even when the case does not use it, so a console.ini
        // of whoever runs the tests cannot be found. Without the "HOME" mark that folder does not
        // exist.
        std::vector<std::string> env = {"HOME=" + s + "/home"};
        for (const std::string& e : c.env) {
            if (e == "XDG") env.push_back("XDG_CONFIG_HOME=" + s + "/config");
            if (e == "XDG=rel") env.push_back("XDG_CONFIG_HOME=config");
        }
        // The program is started from the folder "here" through a shell.
        std::string command =
            "cd '" + s + "/here' && exec '" + (stage / "usr/bin/kelmo").string() + "'";
        for (const std::string& a : c.args)
            command += " '" + a + "'";
        command += " --list-files";
        // The && keeps kelmo from starting in the wrong folder if cd fails, and exec puts kelmo in
        // the shell's place, so r.status is kelmo's own.
        const Ran r = setup_test::run({"/bin/sh", "-c", command}, env, scratch / "list.out");
        EXPECT_EQ(r.status, 0) << r.output;
        // Puts the scratch path in for @ and adds the line end, so the path shown must end where
        // the expected one does: "console.ini  my.ini" does not match a longer name that starts
        // the same way.
        const auto expand = [&](std::string line) {
            for (size_t at; (at = line.find('@')) != std::string::npos;)
                line.replace(at, 1, s);
            return line + "\n";
        };
        EXPECT_NE(r.output.find(expand(c.console_ini)), std::string::npos) << r.output;
        if (*c.device_db != '\0') {
            EXPECT_NE(r.output.find(expand(c.device_db)), std::string::npos) << r.output;
        }
    }

    // A --config that cannot be read ends kelmo before anything else.
    const struct {
        std::string file, message;
    } refused[] = {{s + "/missing.ini", "No such file or directory"},
                   {s, "is a folder, not a file"}};
    for (const auto& c : refused) {
        const Ran r = setup_test::run(
            {(stage / "usr/bin/kelmo").string(), "--config", c.file, "--list-files"}, {},
            scratch / "refused.out");
        EXPECT_EQ(r.status, 1);
        // The whole output is compared, so the message must stand alone: the --list-files given
        // after --config prints nothing.
        EXPECT_EQ(r.output, "kelmo: --config " + c.file + ": " + c.message + "\n");
    }
}

// The installed kelmo, started in another folder, takes its line settings
// from ~/.config/kelmo/console.ini: the status row shows them.
TEST(Install, ConsoleIniInTheConfigFolderSetsTheLine) {
    if (!testtmux::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    Scratch scratch;
    const fs::path stage = install_into(scratch);
    fs::create_directories(scratch / "home/.config/kelmo");
    fs::create_directories(scratch / "elsewhere");
    // The file gives parity before data bits (E,7,1) and the status row shows 7E1, so the text
    // awaited below is not a copy of the file's own.
    write_file(scratch / "home/.config/kelmo/console.ini", "baud 9600,E,7,1\n");
    testtmux::TmuxOptions options;
    // env -u drops an XDG_CONFIG_HOME inherited from the caller, which would be searched before
    // ~/.config. HOME then leads to the file just written.
    options.command = {"env",
                       "-u",
                       "XDG_CONFIG_HOME",
                       "HOME=" + (scratch / "home").string(),
                       "TERM=xterm",
                       (stage / "usr/bin/kelmo").string()};
    // Started in an empty folder, because a console.ini in the current folder would win over the
    // one in the config folder.
    testtmux::Tmux tmux(scratch / "elsewhere", options);
    ASSERT_TRUE(tmux.ok());
    EXPECT_TRUE(tmux.wait_for("9600 7E1", 30.0)) << tmux.screen();
    tmux.keys({"M-x"});
}

TEST(ManPages, NameEveryHelpOptionAndRender) {
    if (!testtmux::have_program("man")) GTEST_SKIP() << "man is not installed (man-db)";
    for (const char* p : kPrograms) {
        SCOPED_TRACE(p);
        Scratch scratch;
        // man -l takes a file path, here the page in the build folder. col -b removes the
        // backspace overstriking used for bold, which would split the words searched for. The
        // pipeline's status is that of col; a failure of man shows in the missing sections, with
        // its message in the output through 2>&1.
        const Ran r = setup_test::run(
            {"/bin/sh", "-c",
             "man -l '" KELMO_BUILD_DIR "/man/" + std::string(p) + ".1.gz' 2>&1 | col -b"},
            {path_env(), "LC_ALL=C", "MANWIDTH=200", "MAN_DISABLE_SECCOMP=1"}, scratch / "man.out");
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<std::string> sections = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                             "EXIT STATUS", "EXAMPLES", "SEE ALSO"};
        if (std::string(p) == "kelmo")
            sections.insert(sections.end(), {"KEYS", "STATUS ROW", "FILES", "ENVIRONMENT"});
        // The line ends on both sides demand a heading alone on its line at the left edge; the
        // same word inside a sentence does not count.
        for (const std::string& section : sections)
            EXPECT_NE(r.output.find("\n" + section + "\n"), std::string::npos) << section << "\n"
                                                                               << r.output;
        const std::vector<std::string> options = help_options(help_of(p));
        // With no options parsed, the loop below would check nothing and pass; this minimum
        // prevents that.
        EXPECT_GE(options.size(), 4u);
        for (const std::string& option : options)
            EXPECT_NE(r.output.find(option), std::string::npos) << option << "\n" << r.output;
        // The man page is this machine's no more than it is the builder's.
        EXPECT_EQ(r.output.find("Found now"), std::string::npos) << r.output;
    }
}

// The completion's offers for a command line, one a line.
std::string complete(const std::vector<std::string>& words, const fs::path& cwd) {
    // In the script, $1 is the folder and $2 the completion file; after shift 2 only the command
    // line's words are left. For kelmo --baud 96 there are 3, so COMP_CWORD is 2, the word being
    // completed, and _$1 calls _kelmo. An empty COMPREPLY is tested first because printf without
    // arguments would still print an empty line. Sorting makes the result independent of the order
    // of the offers.
    Scratch scratch;
    std::vector<std::string> argv = {
        "/bin/bash",
        "-c",
        "cd \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && "
        "COMP_CWORD=$(($# - 1)) && { _$1; ((${#COMPREPLY[@]} == 0)) || printf '%s\\n' "
        "\"${COMPREPLY[@]}\" | sort; }",
        "bash",
        cwd.string(),
        (source_dir() / "dist/completion/kelmo.bash").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return setup_test::run(argv, {path_env()}, scratch / "complete.out").output;
}

TEST(Completion, OffersEveryOptionAndTheValuesThatSuit) {
    if (!testtmux::have_program("bash")) GTEST_SKIP() << "bash is not installed";
    // Every option of --help, by its name ("-l" of "-l<file>").
    for (const char* p : kPrograms) {
        // The newline in front lets the first offer be matched as a whole line like the others, so
        // that "-l" is not found inside a longer option.
        const std::string offered = "\n" + complete({p, "-"}, "/");
        for (const std::string& option : help_options(help_of(p))) {
            std::smatch m;
            std::regex_search(option, m, std::regex("^-{1,2}[a-z0-9-]*:?"));
            EXPECT_NE(offered.find("\n" + m.str() + "\n"), std::string::npos)
                << p << " " << m.str() << " (" << option << ") is not offered:" << offered;
        }
    }
    Scratch scratch;
    // Both file names begin with m, so "dir/m" must offer the two, while "dir/ma" and "dir/my"
    // each single out one. The files stay empty, as only their names matter.
    fs::create_directories(scratch / "dir");
    write_file(scratch / "dir/map.log", "");
    write_file(scratch / "dir/my.ini", "");
    struct Case {
        std::vector<std::string> words;
        const char* offered;
    };
    // The offers are in text order, hence 115200 before 1200. Position matters too: --save wants
    // an address range before its file, so "dir/" right after it offers nothing, and --read-disk
    // takes the drive first where --write-disk takes the file first.
    const Case cases[] = {
        {{"kelmo", "--baud", "96"}, "9600\n"},
        {{"kelmo", "--baud", "1"}, "110\n115200\n1200\n150\n19200\n"},
        {{"kelmo", "--port", "C"}, "COM1\nCOM2\nCOM3\nCOM4\n"},
        {{"kelmo", "--port=C"}, "COM1\nCOM2\nCOM3\nCOM4\n"},
        {{"kelmo", "--config", "dir/m"}, "dir/map.log\ndir/my.ini\n"},
        {{"kelmo", "--save", "1000:1776", "dir/my"}, "dir/my.ini\n"},
        {{"kelmo", "--save", "dir/"}, ""},
        {{"kelmo", "--read-disk", "DY"}, "DY0\nDY1\n"},
        {{"kelmo", "--read-disk", "DL0", "dir/ma"}, "dir/map.log\n"},
        {{"kelmo", "--write-disk", "dir/ma"}, "dir/map.log\n"},
        {{"kelmo", "--write-disk", "dir/map.log", "DX"}, "DX0\nDX1\n"},
        {{"kelmo", "-tm:dir/ma"}, "-tm:dir/map.log\n"},
        {{"kelmo", "-ldir/my"}, "-ldir/my.ini\n"},
        {{"kelmo", "--device", "dir/my"}, "dir/my.ini\n"},
        {{"vostix", "dir/ma"}, "dir/map.log\n"},
        {{"pdp11sim", "bits"}, "bits=16\nbits=18\nbits=22\n"},
        {{"pdp11sim", "--baud", "24"}, "2400\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        // Compared as a whole, so an offer too many fails as well as one missing.
        EXPECT_EQ(complete(c.words, scratch.path()), c.offered) << line;
    }
}

}  // namespace
}  // namespace install_test
