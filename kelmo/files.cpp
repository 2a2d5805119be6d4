// Where kelmo finds console.ini and device.db (see files.h).
#include "kelmo/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/report.h"

namespace {

// Finds console.ini and device.db by building an ordered list of paths and taking the first one
// that exists. The lookups and the texts of --list-files and --help use the same lists, so a
// change of search order goes into the two places functions. The only state is config_file, set by
// files_set_config and cleared by files_reset. Found paths are not remembered: each call looks at
// the file system again.
std::string config_file;  // --config, or empty

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// $XDG_CONFIG_HOME/kelmo or $HOME/.config/kelmo; empty when neither is an
// absolute path (a relative one would depend on the current folder).
std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kelmo";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/kelmo";
    return "";
}

// share/kelmo beside the folder of the running program (bin/), however it
// was started and wherever the tree was installed.  Without /proc (a
// chroot) the program's path cannot be read; then the folder the build was
// configured to install into.
std::string data_dir() {
    char exe[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // added below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return KELMO_INSTALLED_DATA;
    exe[n] = '\0';
    std::string dir(exe);
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return "";
    // Two cuts take off the program name and its folder: /opt/k/bin/kelmo becomes /opt/k/bin, then
    // /opt/k, giving /opt/k/share/kelmo. For /bin/kelmo the second cut leaves an empty string, and
    // the result is /share/kelmo.
    dir.resize(slash);
    const size_t parent = dir.rfind('/');
    dir.resize(parent == std::string::npos ? 0 : parent);
    return dir + "/share/kelmo";
}

// The places a file is looked for, in order.
std::vector<std::string> console_ini_places() {
    // With --config this is the whole list, so if FILE disappears after the check the answer is
    // "none" and not another console.ini.
    if (!config_file.empty()) return {config_file};
    std::vector<std::string> places{"console.ini"};
    const std::string config = config_dir();
    if (!config.empty()) places.push_back(config + "/console.ini");
    return places;
}

std::vector<std::string> device_db_places() {
    std::vector<std::string> places{"device.db"};
    const std::string config = config_dir();
    if (!config.empty()) places.push_back(config + "/device.db");
    const std::string data = data_dir();
    if (!data.empty()) places.push_back(data + "/device.db");
    return places;
}

std::string first_found(const std::vector<std::string>& places) {
    for (const std::string& p : places)
        if (exists(p)) return p;
    return "";
}

void list_one(FILE* out, const char* name, const std::vector<std::string>& places) {
    const std::string found = first_found(places);
    std::fprintf(out, "%-12s %s\n", name, found.empty() ? "(none found)" : found.c_str());
    std::fputs("  looked in:", out);
    for (size_t i = 0; i < places.size(); ++i)
        std::fprintf(out, "%s %s", i == 0 ? "" : ",", places[i].c_str());
    std::fputc('\n', out);
}

}  // namespace

int files_set_config(const char* path) {
    struct stat st;
    // Folders are tested for separately because fopen in read mode can succeed on one under Linux,
    // and the failure would only show at the first read.
    const bool folder = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    FILE* f = *path != '\0' && !folder ? std::fopen(path, "r") : nullptr;
    if (f == nullptr) {
        // errno is consulted only in the last case, where fopen has really been called and failed;
        // for an empty name or a folder it would hold something unrelated.
        const std::string why = *path == '\0' ? "needs a file name"
                                : folder      ? "is a folder, not a file"
                                              : std::strerror(errno);
        host_error("kelmo", (std::string("--config ") + path + ": " + why).c_str());
        return 1;
    }
    std::fclose(f);
    // Stored only after the file could be opened, so a refused --config leaves the earlier setting
    // as it was.
    config_file = path;
    return 0;
}

std::string files_console_ini() {
    return first_found(console_ini_places());
}

std::string files_device_db() {
    const std::string found = first_found(device_db_places());
    return found.empty() ? "device.db" : found;
}

void files_list(FILE* out) {
    list_one(out, "console.ini", console_ini_places());
    list_one(out, "device.db", device_db_places());
    std::fprintf(out, "%-12s %s\n", "log", "kelmo.log in the current folder, or -l<file>");
}

void files_help(FILE* out) {
    const std::string ini = files_console_ini();
    // Asks first_found directly, since files_device_db would answer "device.db" even when there is
    // none and "(none)" could not be shown.
    const std::string db = first_found(device_db_places());
    std::fprintf(out,
                 "\nconsole.ini is read from --config FILE, else the current folder, else\n"
                 "$XDG_CONFIG_HOME/kelmo (~/.config/kelmo); device.db from the current folder,\n"
                 "else that folder, else share/kelmo of the installation.  Found now:\n"
                 "  console.ini  %s\n  device.db    %s\n",
                 ini.empty() ? "(none: the defaults)" : ini.c_str(),
                 db.empty() ? "(none)" : db.c_str());
}

void files_reset() {
    config_file.clear();
}
