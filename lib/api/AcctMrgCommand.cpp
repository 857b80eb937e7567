#include "AcctMrgCommand.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "api/ApiRoute.h"
#include "api/ClientExchange.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "model/core/Element.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"

namespace {

std::string callerName() {
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

}  // namespace

AcctMrgCommand::AcctMrgCommand(const char *, bool reservations) : reservations_(reservations) {
    process_ = ApiProcess::theApiProcess ? ApiProcess::theApiProcess : ApiProcess::create(1);
    if (ZvCluster *c = ZvConfig::this_cluster) outputDirectory = c->global_history.c_str();
}

AcctMrgCommand::~AcctMrgCommand() {
    if (fd_ >= 0) close(fd_);
}

bool AcctMrgCommand::securityInForce() const {
    ZvCluster *c = ZvConfig::this_cluster;
    return c && strcasecmp(c->security_mechanism.c_str(), "CXSEC") == 0;
}

int AcctMrgCommand::verifyConfig() {
    if (!process_ || !process_->configured() || !ZvConfig::this_cluster) return -1;
    ZvCluster *c = ZvConfig::this_cluster;
    if (c->admin_list.size() == 0) return -2;
    std::string me = callerName();
    for (int i = 0; i < c->admin_list.size(); i++)
        if (me == c->admin_list[i].c_str()) return 0;
    return -3;
}

int AcctMrgCommand::getClusterMachineNames(Vector<string> &hosts, Vector<string> &, Vector<string> &, int) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return -1;
    for (int i = 0; i < c->machine_list.size(); i++) {
        ZvMachineConfig *m = ZvConfig::machine(c->machine_list[i].c_str());
        if (m && m->schedd_runs_here) hosts.insert(c->machine_list[i]);
    }
    return 0;
}

void AcctMrgCommand::formFullHostname(string &host) {
    host = string(ApiRoute::fullHostname(host.c_str()).c_str());
}

int AcctMrgCommand::buildFileName() {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &t);
    std::string base =
        outputDirectory + "/" + (reservations_ ? "reservation_globalhist." : "globalhist.") + stamp;
    // A run in the same minute as an earlier one gets a file of its own.
    for (int n = 0; n < 1000; n++) {
        std::string name = n ? base + "." + std::to_string(n) : base;
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_name_ = name;
            fd_ = fd;
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int AcctMrgCommand::sendTransaction(int, const string &host) {
    bytes_ = 0;
    if (fd_ < 0 && buildFileName() != 0) return record(RECEIVE_FAILED);
    ClientExchange x(49, ZV_KIND_SCHEDD);
    x.setAnswerCap(0);
    if (x.connect(host.c_str(), ApiRoute::scheddPort()) != 0) return record(NOT_CONNECTED);
    int kind = reservations_ ? 1 : 0;
    if (x.sendRequest([&](ZvStream &s) { return s.route(kind); }) != 0) return record(SEND_FAILED);
    int size = 0;
    if (x.beginAnswer() != 0 || x.endAnswer(x.stream()->route(size)) != 0) return record(SEND_FAILED);
    if (size == -1) return record(EMPTY);
    if (size == -2) return record(NO_FILE);
    if (size == -3) return record(securityInForce() ? NOT_AUTHORIZED : RECEIVE_FAILED);
    if (size <= 0) return record(RECEIVE_FAILED);

    // Too little room: the file is read past and the daemon told to keep it.
    struct statvfs fs;
    bool room =
        statvfs(outputDirectory.c_str(), &fs) != 0 ||
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= static_cast<unsigned long long>(size);
    off_t before = lseek(fd_, 0, SEEK_END);
    int target = room ? fd_ : open("/dev/null", O_WRONLY | O_CLOEXEC);
    FileDesc *out = new FileDesc(dup(target));
    if (!room) close(target);
    long long got = -1;
    if (x.beginAnswer() == 0) {
        NetFile nf(file_name_.c_str(), out, x.stream());
        got = nf.receive();
        if (x.endAnswer(got >= 0) != 0) got = -1;
    }
    delete out;
    // Durable first: the records are on disk before the daemon is told it may drop them.
    bool whole = room && got == size && fsync(fd_) == 0;
    if (whole && !dir_synced_) {
        std::string dir = outputDirectory.empty() ? std::string(".") : outputDirectory;
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            dir_synced_ = fsync(dfd) == 0;
            close(dfd);
        }
    }
    if (!whole && room && before >= 0) {
        // What a broken transfer left is not a record: the other hosts' records stay whole.
        if (ftruncate(fd_, before) == 0) fsync(fd_);
    }
    int ack = whole ? 1 : 0;
    ZvStream *s = x.stream();
    if (s && got >= 0) {
        s->encode();
        s->route(ack);
        s->endofrecord(true);
    }
    x.close();
    if (!room) return record(NO_SPACE);
    if (!whole) return record(RECEIVE_FAILED);
    bytes_ = got;
    return record(TRANSFERRED);
}
