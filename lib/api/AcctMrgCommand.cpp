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
#include <vector>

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
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

namespace {

// Appends the whole of from (at its start) to the end of to: 0, or -1 with errno set.
int appendFile(int from, int to) {
    off_t in = 0, out = lseek(to, 0, SEEK_END);
    struct stat st {};
    if (out < 0 || fstat(from, &st) != 0) return -1;
    while (in < st.st_size) {
        ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(st.st_size - in), 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return -1;
        // No in-kernel copy between these files: through a buffer.
        std::vector<char> buf(1 << 20);
        while (in < st.st_size) {
            ssize_t r = pread(from, buf.data(), buf.size(), in);
            if (r <= 0) return r == 0 ? (errno = ENODATA, -1) : -1;
            for (ssize_t done = 0; done < r;) {
                ssize_t w = pwrite(to, buf.data() + done, static_cast<size_t>(r - done), out);
                if (w < 0) return -1;
                done += w;
                out += w;
            }
            in += r;
        }
    }
    if (in != st.st_size) {
        errno = ENODATA;
        return -1;
    }
    return 0;
}

}  // namespace

int AcctMrgCommand::syncDirectory() {
    std::string dir = outputDirectory.empty() ? std::string(".") : outputDirectory;
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    int r = fsync(dfd);
    close(dfd);
    return r;
}

int AcctMrgCommand::sendTransaction(int, const string &host) {
    bytes_ = 0;
    if (fd_ < 0 && buildFileName() != 0) return record(RECEIVE_FAILED);
    ClientExchange x(49, ZV_KIND_SCHEDD);
    x.setAnswerCap(0);
    x.setReceiveBuffer(kReceiveBuffer);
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
    // The host's records go to a temporary file first, a dot file no report reads: a run killed
    // during the transfer leaves no record in a global file while the daemon keeps its history.
    std::string dir = outputDirectory.empty() ? std::string(".") : outputDirectory;
    std::string part = dir + "/.zvacctmrg.XXXXXX";
    int tmp = room ? mkostemp(&part[0], O_CLOEXEC) : -1;
    if (room && tmp < 0) part.clear();
    int target = tmp >= 0 ? tmp : open("/dev/null", O_WRONLY | O_CLOEXEC);
    FileDesc *out = new FileDesc(dup(target));
    long long got = -1;
    // A later host's bytes are copied on into the run's file, which is synced: its temporary file
    // need not reach the disk (removed before write-back, it mostly never does).
    off_t held = lseek(fd_, 0, SEEK_END);
    if (x.beginAnswer() == 0) {
        NetFile nf(file_name_.c_str(), out, x.stream());
        nf.setSyncOnReceive(held <= 0);
        got = nf.receive();
        if (x.endAnswer(got >= 0) != 0) got = -1;
    }
    delete out;
    // Durable first: the records are in the run's file and on disk before the daemon is told it
    // may drop them. The first host's file becomes the run's file whole; later ones are appended.
    bool whole = tmp >= 0 && got == size && (held > 0 || fsync(tmp) == 0);
    if (whole) {
        off_t before = lseek(fd_, 0, SEEK_END);
        if (before == 0 && rename(part.c_str(), file_name_.c_str()) == 0) {
            part.clear();
            close(fd_);
            fd_ = tmp;
            tmp = -1;
            whole = dir_synced_ = syncDirectory() == 0;
            if (!whole && ftruncate(fd_, 0) == 0) fsync(fd_);
        } else if (before >= 0 && appendFile(tmp, fd_) == 0 && fsync(fd_) == 0) {
            if (!dir_synced_) dir_synced_ = syncDirectory() == 0;
        } else {
            // What a broken append left is not a record: the other hosts' records stay whole.
            whole = false;
            if (before >= 0 && ftruncate(fd_, before) == 0) fsync(fd_);
        }
    }
    if (!part.empty()) unlink(part.c_str());
    if (tmp >= 0)
        close(tmp);
    else if (target >= 0 && fd_ != target)
        close(target);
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
