// The multi-cluster records a job queue daemon answers with (141), and the user's job command
// file that a job between clusters brings along.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "JmDaemon.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "config/ZvMClusterUsage.h"
#include "config/ZvMachineConfig.h"
#include "exits/ExitRun.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "store/SpoolFile.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"

// Answers with a count and then that many records, this cluster's own first. The records are
// gathered before anything is sent because the count goes ahead of them: with the own record and
// two associations, one of them flagged, n is 2. A daemon that has no cluster or has
// multicluster_enabled off still answers, with a count of 0.
void JmDaemon::queryMClusterCommand(ZvStream &s) {
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *own = c && c->multicluster_enabled ? c->getMCluster() : nullptr;
    // The records to send, each held until the answer is written.
    std::vector<ZvMCluster *> records;
    if (own) {
        records.push_back(own);
        UiList<ZvMClusterUsage>::cursor_t cur = nullptr;
        for (ZvMClusterUsage *u = own->associations->first(cur); u; u = own->associations->next(cur)) {
            ZvMCluster *r = u->cluster();
            if (!r || r->flag != 0) continue;
            // getMCluster gave the own record with a reference to hand back, so each associated
            // one takes a reference too; the loop at the end can then release them alike, after a
            // failed send as well.
            r->get_ref(nullptr);
            records.push_back(r);
        }
    }
    int n = static_cast<int>(records.size());
    s.encode();
    if (!s.route(n) || !s.endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "RES: JmDaemon::queryMCLusterCommand: Error sending ack\n");
    } else {
        for (ZvMCluster *r : records)
            if (!r->routeFastPath(s)) {
                dprintfx(D_ALWAYS, 0,
                         "RES: JmDaemon::queryMCLusterCommand: Cannot send the record of cluster %s\n",
                         r->name.c_str());
                break;
            }
    }
    s.endofrecord(true);
    for (ZvMCluster *r : records) r->rel_ref(nullptr);
}

// Appends the answer to output and tells by the return value how far the child got: -1 when the
// binary cannot be accessed, 1 when it could not be started, -3 when it ran out of time, otherwise
// 0. The 0 says nothing about the command's success, as its exit code goes only into the debug
// line.
int JmDaemon::zvqsProcess(string &steps, string &cluster, string &output) {
    dprintfx(D_DEVODA, 0, "(DEVODA) zvqsProcess entered with cluster = \"%s\" and step list = \"%s\"\n",
             cluster.c_str(), steps.c_str());
    ZvMachineConfig *mc = ZvConfig::localMachine();
    string dir = mc ? mc->bin_dir : string();
    if (dir.empty()) {
        // Without BIN: the commands installed beside this daemon (bin/ next to sbin/).
        char self[4096];
        // readlink writes no terminating null, so one byte of the buffer is kept back for it.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            std::string p(self);
            p = p.substr(0, p.rfind('/'));
            size_t slash = p.rfind('/');
            // /opt/zv/sbin/daemon is cut to /opt/zv/sbin and becomes /opt/zv/bin; a directory not
            // named sbin is taken as it is.
            if (slash != std::string::npos && p.substr(slash + 1) == "sbin") p = p.substr(0, slash) + "/bin";
            dir = p.c_str();
        }
    }
    string path = dir + "/zvq";
    std::vector<string> args = {string("-s")};
    // Each blank-separated step becomes an argument of its own: "a.1 a.2" gives -s, a.1 and a.2.
    std::istringstream words(steps.c_str());
    std::string w;
    while (words >> w) args.push_back(string(w.c_str()));
    ExitRun run("zvq -s", path, args, false);
    // The analysis of many steps is long; what is past this is not the user's answer any more.
    run.keepOutput(1u << 20);
    dprintfx(D_DEVODA, 0, "(DEVODA) zvqsProcess: Invoking zvq as a child process: %s -s %s\n", path.c_str(),
             steps.c_str());
    int rc = run.run();
    if (rc == ExitRun::NOT_ACCESSIBLE) {
        string text;
        dprintfToBuf(
            text, D_ALWAYS | D_NOHEADER,
            "(DEVODA) zvqsProcess: Cannot access Zelvane zvq binary %s. zvq -s failed for remote node in "
            "cluster %s, errno=%d [%s].\n",
            path.c_str(), cluster.c_str(), run.errnum(), strerror(run.errnum()));
        output += text;
        dprintfx(D_ALWAYS, 0, "%s", text.c_str());
        return -1;
    }
    if (rc == ExitRun::NOT_STARTED) {
        string text;
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                     "%s -s %s was requested on cluster %s, but an error occured invoking the zvq binary.\n",
                     path.c_str(), steps.c_str(), cluster.c_str());
        output += text;
        dprintfx(D_ALWAYS, 0, "%s", text.c_str());
        return 1;
    }
    if (rc == ExitRun::TIMED_OUT) {
        // What the child wrote before the time limit is kept, ahead of the reason.
        output += run.output();
        output += run.text();
        return -3;
    }
    output += run.output();
    output += run.errorOutput();
    dprintfx(D_DEVODA, 0, "(DEVODA) \"%s -s %s\" completed, termsig = %d, coredump = %d, retcode = %d\n",
             path.c_str(), steps.c_str(), run.termSignal(), run.coreDump(), run.exitCode());
    return 0;
}

int JmDaemon::receiveSubmitUsersJCF(ZvStream &stream, Job *job) {
    const char *fn = "int JmDaemon::receiveSubmitUsersJCF(ZvStream&, Job*)";
    string name = SpoolFile::jcf(spoolDir().c_str(), job->jobqueue_key);
    dprintfx(D_DEVODA, 0, "(DEVODA) initReceiveSubmitUsersJCF: fname =%s job_number= %d\n", name.c_str(),
             job->jobqueue_key);
    // Noted before the file exists, so that clearEndedSpool chooses the full clearing for this
    // job, command file included, even when a later step here fails.
    noteSpoolExtra(job->jobqueue_key);
    // Written in place: the name is the job's alone, and a failure removes it.
    SpoolFile f(name);
    if (f.open() < 0) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot open file %s. errno = %d\n", fn, name.c_str(), errno);
        return 0;
    }
    // The duplicate shares the open file and its offset with f but can be closed apart from it,
    // which leaves f its own descriptor for the commit.
    FileDesc fd(dup(f.fd()));
    NetFile nf(name, &fd, &stream);
    nf.setSyncOnReceive(false);  // the commit syncs it, once
    if (nf.receive() < 0) {
        dprintfx(D_ALWAYS, 0, "%s: Error receiving file %s. errno = %d\n", fn, name.c_str(), errno);
        f.abandon();
        return 0;
    }
    return f.commitNamedFirst() == 0 ? 1 : 0;
}
