/*
 * Carries a command from its first line to its exit: sets up the printers, answers the
 * informational options, obtains the configuration, steps through the clusters and lets go of the
 * printers at the end. The constructor sets the program name that the messages use, and start must
 * run before output is expected, since it installs the default printer. Inside the members a plain
 * exit(...) is CmdFrame::exit, which flushes and cleans up before leaving the process. The free
 * functions add checks on hosts and administrators, shared help text, and the search for the
 * central manager's name in a record file or the configuration.
 */
#include "common/CmdFrame.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/ZvJobActionCommand.h"
#include "api/ZvQuery.h"
#include "common/CmdArgs.h"
#include "config/ConfigGeneration.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "util/zvfile.h"
#include "util/zvversion.h"

int Cmd_Debug = 0;

namespace {
// The reference taken here belongs to the frame's pointer and is given back in finish.
Printer *make_printer(PrinterObj *obj, unsigned long long flags, bool zv) {
    Printer *p = zv ? new ZvPrinter(obj, flags) : new Printer(obj, flags);
    p->catalog("zelva.cat", MyName);
    p->get_ref();
    return p;
}
}  // namespace

// Holds a reference on the present default so that it stays alive while another printer takes its
// place. A null argument leaves the default as it is.
DefaultPrinterScope::DefaultPrinterScope(Printer *during) : saved_(Printer::defPrinter()) {
    if (saved_) saved_->get_ref();
    if (during) Printer::setDefPrinter(during);
}

DefaultPrinterScope::~DefaultPrinterScope() {
    // Reinstated first and released after, so the saved printer is still held at the moment it
    // becomes the default again.
    Printer::setDefPrinter(saved_);
    if (saved_) saved_->rel_ref();
}

// Only the pointer is stored in MyName, so the name must stay valid as long as messages may be
// printed.
CmdFrame::CmdFrame(const char *name, const CmdFrameOptions &opts) : opts_(opts) {
    MyName = name;
    dprintf_set_command(name);
}

CmdFrame::~CmdFrame() { finish(); }

void CmdFrame::start(int argc, char **argv, UsageFn usage, HelpFn help) {
    if (opts_.null_printer) {
        // If /dev/null cannot be opened, null_ stays null and the quiet scope in apiProcess then
        // simply keeps the current default printer.
        FILE *devnull = fopen("/dev/null", "ae");
        if (devnull) null_ = make_printer(new PrinterToFile(devnull, "", 1), D_ALWAYS, false);
        if (null_) catd_ = null_->catd();
    }
    unsigned long long plain = 0;
    if (opts_.plain_lines) plain = D_NOHEADER;
    out_ = make_printer(new PrinterToStdout, D_ALWAYS | plain, opts_.zv_out_printer);
    Printer::setDefPrinter(out_);
    catd_ = out_->catd();
    if (opts_.severe_printer) {
        severe_ = make_printer(new PrinterToStderr, (opts_.zv_out_printer ? D_SEVERE : D_ALWAYS) | plain,
                               opts_.zv_out_printer);
        catd_ = severe_->catd();
        if (opts_.severe_is_default) Printer::setDefPrinter(severe_);
    }
    // Runs after the printers are in place, as the refusal itself has to be printed through them.
    if (opts_.ascii_check && NLS_CommandLineCheck(argc, argv, MyName) != 0) {
        dprintfx(0x83, 0, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character "
                 "set. Exiting.\n",
                 MyName);
        exit(1);
    }
    // Compares just two characters, so "-?x" asks for help too, wherever it stands.
    if (opts_.usage_on_any_argument) {
        for (int i = 0; i < argc; ++i) {
            if (argv[i] && std::strncmp(argv[i], "-?", 2) == 0) {
                if (usage) usage(0);
                exit(0);
            }
        }
    }
    // A command that cannot go on without a configuration still answers -?, -H and -v, wherever
    // they stand, without one: its help is what tells a newcomer how to use it.
    int info = opts_.info_on_first_argument && argc > 1 ? 1 : 0;
    // Looks for an argument of exactly two characters, such as "-v"; "-vx" does not count. strchr
    // also finds the terminator of its string, so a bare "-" would match without the separate test
    // of argv[i][1], which also keeps argv[i][2] from being read past the end.
    if (opts_.config_required && !info)
        for (int i = 1; i < argc && !info; ++i)
            if (argv[i] && argv[i][0] == '-' && std::strchr("?Hv", argv[i][1]) && argv[i][1] && !argv[i][2])
                info = i;
    // With info_on_first_argument only argv[1] is looked at, and only its second character, so
    // "-vx" does print the version on that path. Any other letter falls through and the command
    // goes on.
    if (info && argv[info][0] == '-') {
        switch (argv[info][1]) {
            case '?':
                // The severe printer may be the default by now; switching back sends the requested
                // help to standard output.
                Printer::setDefPrinter(out_);
                if (usage) usage(0);
                exit(0);
            case 'H':
                Printer::setDefPrinter(out_);
                if (help) help();
                exit(0);
            case 'v':
                zv_print_version(MyName);
                exit(0);
            default:
                break;
        }
    }
}

// Meant as a loop condition: each true result stands for one pass, with ZV_CLUSTER_LIST naming its
// cluster. The variable is emptied at every call, so it is also empty in a pass without names and
// once the loop has ended.
bool CmdFrame::nextCluster(const SimpleVector<string> &names, bool xGiven) {
    setenv("ZV_CLUSTER_LIST", "", 1);
    int n = names.size();
    // An empty list still earns one pass. With names a and b the calls return true for a, true for
    // b, then false with pass_ back at 0.
    if (pass_ >= (n == 0 ? 1 : n)) {
        pass_ = 0;  // the loop is over; a later loop starts afresh
        return false;
    }
    if (n == 0) {
        ++pass_;
        // -X that named no cluster still says where the pass runs: the local cluster, when it has
        // a name.
        if (xGiven) {
            string local;
            if (ZvConfig::this_cluster)
                if (ZvMCluster *mc = ZvConfig::this_cluster->getMCluster()) {
                    local = mc->name;
                    mc->rel_ref(nullptr);
                }
            dprintfx(0x83, 0, 1, 122,
                     "=================== Cluster %1$s ====================================\n\n",
                     local.c_str());
        }
        return true;
    }
    const string &name = names[pass_++];
    setenv("ZV_CLUSTER_LIST", name.c_str(), 1);
    if (xGiven)
        dprintfx(0x83, 0, 1, 122, "=================== Cluster %1$s ====================================\n\n",
                 name.c_str());
    return true;
}

// Does not return. Any letter but H and v ends in the usage text with status 1, while a "-?"
// answered in start exits with 0.
void CmdFrame::infoOption(int letter, void (*usage)(), void (*help)()) {
    switch (letter) {
        case 'H':
            help();
            exit(0);
        case 'v':
            zv_print_version(MyName);
            exit(0);
        default:
            usage();
            exit(1);
    }
}

// The process is created once and kept in api_, which is set only after the checks have passed;
// later calls return the same pointer.
ApiProcess *CmdFrame::apiProcess() {
    if (api_) return api_;
    // The library is about to print noise the user must not see: the null printer takes it.
    ApiProcess *p = nullptr;
    {
        DefaultPrinterScope quiet(null_);
        p = ApiProcess::create(1);
    }
    // The quiet scope has closed by now, so the messages below reach the user again.
    if (!p || p->setupStatus() < 0) exit(1);
    if (!p->configured()) {
        dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        // Prints why the file cannot be read, and may itself end the command even when
        // config_required is off.
        requireConfiguration();
        if (opts_.config_required) exit(1);
    }
    api_ = p;
    return p;
}

// Opens the file only to learn whether it can be read, and closes it at once; a readable file
// produces no message here.
void CmdFrame::requireConfiguration() {
    string path = ZvConfig::configPath();
    int fd = openRegularFile(path.c_str());
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // Saved before fflush and fprintf, either of which may change errno.
    int err = errno;
    fflush(stdout);
    fprintf(stderr, "%s: The configuration file %s cannot be read: %s.\n", MyName, path.c_str(),
            regularFileError(err));
    fflush(stderr);
    // One that is missing or not readable leaves the command to go on unconfigured; a FIFO, a
    // directory or a device in its place is a mistake nothing should be tried with.
    if (err == EISDIR || err == EINVAL) exit(1);
}

// Nothing is checked when no cluster or no administration file is configured. Once a file is
// named, any failure to open it ends the command, stricter than requireConfiguration.
void CmdFrame::requireAdministrationFile() {
    if (!ZvConfig::this_cluster || ZvConfig::this_cluster->admin_file.empty()) return;
    const char *admin = ZvConfig::this_cluster->admin_file.c_str();
    int fd = openRegularFile(admin);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    int err = errno;
    fflush(stdout);
    fprintf(stderr, "%s: The administration file %s cannot be read: %s.\n", MyName, admin,
            regularFileError(err));
    exit(1);
}

// Can run twice, from exit and again from the destructor: the pointers are nulled, so the second
// run has nothing to release. The default is cleared first so that it does not point at a printer
// being let go.
void CmdFrame::finish() {
    Printer::setDefPrinter(nullptr);
    for (Printer **p : {&null_, &out_, &severe_}) {
        if (*p) (*p)->rel_ref();
        *p = nullptr;
    }
}

void CmdFrame::exit(int status) {
    fflush(stdout);
    // std::exit does not unwind the stack, so the destructor of a frame that is a local variable
    // would not run; the cleanup has to happen here.
    finish();
    std::exit(status);
}

bool TellIncomplete(const char *name, const ZvQuery &q) {
    if (!q.incomplete()) return false;
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: %s\n", name, q.readinessText().c_str());
    return true;
}

// A host counts as known if it has a machine stanza, stands in the machine list or is among the
// answered names, the last two compared without regard to case. Returns true when at least one
// message was printed, and false without a current configuration.
bool TellUnconfiguredHosts(const char *name, char **hosts, const std::vector<std::string> &answered) {
    ConfigGeneration *g = ZvConfig::current();
    if (!g) return false;
    // A configuration that names no machine (the default stanza serves every one) holds any name.
    const SimpleVector<string> &listed = g->cluster().machine_list;
    bool names_machines = listed.size() > 0;
    // A single stanza other than the default one is enough to make the configuration count as
    // naming machines.
    for (Stanza *s : g->files().stanzas(STANZA_MACHINE)) names_machines = names_machines || !s->isDefault();
    if (!names_machines) return false;
    bool told = false;
    for (char **p = hosts; p && *p; p++) {
        bool known = g->machineStanza(*p) != nullptr;
        for (int i = 0; !known && i < listed.size(); i++) known = strcasecmp(listed[i].c_str(), *p) == 0;
        for (const std::string &a : answered) known = known || strcasecmp(a.c_str(), *p) == 0;
        if (known) continue;
        dprintfx(0x83, 0, 8, 5, "%s: Host name %s not in machine list.\n", name, *p);
        told = true;
    }
    return told;
}

// Returns only if the command may go on, as frame.exit ends the process. admin_group is written
// only under CXSEC; otherwise it keeps the caller's value and the administrator test decides.
void AdministratorCheck(CmdFrame &frame, ApiProcess *process, string &admin_group) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c && c->dce_enabled) {
        // This system has no DCE: an identity cannot be had.
        dprintfx(
            0x83, 0, 8, 28,
            "%1$s: 2512-190 DCE is enabled for this Zelvane cluster. However, %2$s is unable to determine "
            "your DCE identity. Your DCE credentials may have expired.\n",
            MyName, MyName);
        frame.exit(1);
    }
    if (!c || strcasecmp(c->security_mechanism.c_str(), "CXSEC") != 0) {
        if (!user_is_zv_administrator(process)) {
            dprintfx(0x83, 0, 1, 18,
                     "%1$s: 2512-025 Only the Zelvane administrator is permitted to issue this command.\n",
                     MyName);
            frame.exit(1);
        }
        return;
    }
    // c cannot be null here, since the block above returns or exits in that case.
    admin_group = c->sec_admin_group;
    if (admin_group.empty()) {
        dprintfx(
            0x83, 0, 8, 35,
            "%1$s: 2512-191 %2$s is enabled for this Zelvane cluster. The %3$s keyword of the configuration "
            "file must be assigned a value.\n",
            MyName, "CXSEC", "SEC_ADMIN_GROUP");
        frame.exit(1);
    }
}

// The pieces follow one another without separators, so each text must bring its own blanks and
// line breaks; only the last newline is added here.
void PrintUsagePieces(std::span<const UsagePiece> pieces) {
    dprintfx(0x83, 0, 1, 39, "Usage: %1$s", MyName);
    for (const UsagePiece &p : pieces) dprintfx(0x83, 0, p.set, p.number, "%s", p.text);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
}

void PrintInfoOptions() {
    // Each entry as the catalog has it, the blank lines between them plain.
    dprintfx(0x83, 0, 1, 58, "Options:");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n\n");
    dprintfx(0x83, 0, 1, 60, " -?  Provides a short usage message.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n\n");
    dprintfx(0x83, 0, 1, 59, " -H  Provides extended help information.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n\n");
    dprintfx(0x83, 0, 1, 106,
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n\n");
}

// Translates an fopen mode into open flags, because fopen has no standard way to refuse a symbolic
// link: "rb" gives O_RDONLY, "a+" gives O_RDWR | O_CREAT | O_APPEND. A null or empty mode means
// "r", and an unknown first letter fails with EINVAL.
FILE *OpenCmFile(const char *dir, const char *mode) {
    if (!dir) return nullptr;
    string path = string::format("%s/%s", dir, "Zelva_CM");
    const char *m = mode && *mode ? mode : "r";
    bool plus = strchr(m, '+') != nullptr;
    int flags;
    switch (m[0]) {
        case 'r':
            flags = plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    // Never through a link planted in the directory, and not handed on to the programs a
    // command or daemon starts.
    mode_t old = umask(022);
    // With the mask of 022 a new file gets 0666 & ~022 = 0644, whatever mask the caller had. The
    // mask belongs to the whole process, so it is put back right after the open.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    umask(old);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, m);
    // fdopen takes over the descriptor only when it succeeds; after a failure it must be closed
    // here or it would leak.
    if (!fp) ::close(fd);
    return fp;
}

// The result is a strdup copy that the caller frees, or null when the file cannot be opened or
// holds no name. A record reading "cm\r\n" gives "cm".
char *ReadCmRec(const char *dir) {
    FILE *fp = OpenCmFile(dir, "rb");
    if (!fp) return nullptr;
    char buf[257];
    // At most 256 bytes are read into the 257, which leaves room for the terminator even when the
    // file is longer.
    size_t n = fread(buf, 1, 256, fp);
    fclose(fp);
    buf[n] = '\0';
    // A line end written after the name is no part of it, and an empty file names no manager
    // (taken as they stand, requests would go to "cm\n" or to "").
    size_t len = strlen(buf);
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = '\0';
    if (len == 0) return nullptr;
    return strdup(buf);
}

// A name in the record file of the log directory wins over the configuration, whose first central
// manager is used only when the file gives none. Both ways produce a strdup copy for the caller to
// free; null means that neither had a name.
char *active_central_manager() {
    // The local machine's record, looked up in the machine registry under its lock; the
    // configuration's own record of this host when the registry does not have it.
    ZvMachineConfig *local = nullptr;
    if (ZvMachine *m = Machine::find_machine(ZvConfig::localHostName().c_str()))
        local = ZvConfig::machine(m->name().c_str());
    if (!local) local = ZvConfig::localMachine();
    char *name = local && !local->log_dir.empty() ? ReadCmRec(local->log_dir.c_str()) : nullptr;
    if (!name && ZvConfig::this_cluster && ZvConfig::this_cluster->central_managers.size() > 0)
        name = strdup(ZvConfig::this_cluster->central_managers[0].c_str());
    return name;
}
