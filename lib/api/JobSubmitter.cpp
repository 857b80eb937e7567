#include "JobSubmitter.h"

#include <fcntl.h>

#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"
#include "stream/ZvStream.h"
#include "util/zvfile.h"

namespace {

// Orders of a submission: tried once, the caller decides what a failure means.
class GetJobidOrder : public OutboundTransAction {
public:
    GetJobidOrder(string &host, int &number)
        : OutboundTransAction(30, SOCKET_STREAM), host_(host), number_out_(number) {
        routeCodes(1, 2);
    }
    int do_command() override {
        ok = JobSubmitter::exchangeJobId(*stream_, host_, number_out_);
        return status_ = ok ? 1 : 0;
    }
    int reInit(int) override { return 0; }
    bool ok = false;

private:
    string &host_;
    int &number_out_;
};

class SubmitOrder : public OutboundTransAction {
public:
    SubmitOrder(Job *job, const std::vector<std::string> &exes, const std::string &jcf, int &first,
                int &final_answer)
        : OutboundTransAction(34, SOCKET_STREAM),
          job_(job),
          exes_(exes),
          jcf_(jcf),
          first_(first),
          final_(final_answer) {
        routeCodes(1, 2);
    }
    int do_command() override {
        if (!JobSubmitter::exchangeJob(*stream_, job_, exes_, first_, final_, jcf_)) return status_ = 0;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }

private:
    Job *job_;
    const std::vector<std::string> &exes_;
    const std::string &jcf_;
    int &first_;
    int &final_;
};

bool readAnswer(ZvStream &s, int &v) {
    s.decode();
    int a = -1;
    if (!s.route(a)) return false;
    s.skiprecord();
    v = a;
    return true;
}

bool sendFile(ZvStream &s, const std::string &path) {
    mode_t kind = 0;
    int raw = openUserFile(path.c_str(), O_RDONLY, 0, USER_FILE_REGULAR, &kind);
    FileDesc *fd = raw >= 0 ? new FileDesc(raw) : nullptr;
    if (!fd) {
        int e = errno;
        dprintfx(D_ALWAYS, 0, "Cannot open %s to submit it, errno = %d (%s)\n", path.c_str(), e,
                 userFileError(e, kind));
        return false;
    }
    NetFile nf(string(path.c_str()), fd, &s);
    long long sent = nf.send();
    delete fd;
    return sent >= 0;
}

}  // namespace

bool JobSubmitter::exchangeJobId(ZvStream &s, string &schedd_host, int &number) {
    s.encode();
    if (!s.endofrecord(true)) return false;
    s.decode();
    string h;
    int n = -1;
    if (!s.route(h) || !s.route(n)) return false;
    s.skiprecord();
    schedd_host = h;
    number = n;
    return true;
}

bool JobSubmitter::exchangeJob(ZvStream &s, Job *job, const std::vector<std::string> &executables, int &first,
                               int &final_answer, const std::string &jcf) {
    s.encode();
    Element *e = job;
    if (!s.route(e) || !s.endofrecord(true)) return false;
    // The files follow the job without waiting for its first answer (the daemon reads them only
    // after it): a refusal is still read, from what arrived before the connection closed.
    bool sent = true;
    if (!job->isInteractive()) {
        // An interactive job brings neither executables nor a job command file.
        for (const std::string &path : executables)
            if (sent) sent = sendFile(s, path);
        int flag = jcf.empty() ? 0 : 1;
        if (sent) sent = s.route(flag) && s.endofrecord(true);
        if (sent && flag) sent = sendFile(s, jcf);
    }
    if (!readAnswer(s, first) || first != 1) return true;
    return sent && readAnswer(s, final_answer);
}

JobSubmitter::JobSubmitter(const std::string &host, int port) : host_(host), port_(port) {}

JobSubmitter::~JobSubmitter() {}

int JobSubmitter::protocolVersion() { return ZV_PROTOCOL_VERSION; }

int JobSubmitter::getJobId(string &schedd_host, int &number) {
    number = -1;
    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(host_.c_str()), port_);
    q->setSynchronous(true);
    q->setSourceAddress(source_);
    GetJobidOrder *o = new GetJobidOrder(schedd_host, number);
    o->get_ref(nullptr);
    q->enQueue(o, nullptr);
    bool ok = o->ok;
    o->rel_ref(nullptr);
    q->rel_ref(nullptr);
    return ok ? 0 : -1;
}

int JobSubmitter::sendJob(Job *job, const std::vector<std::string> &executables, int &first,
                          int &final_answer, const std::string &jcf) {
    first = final_answer = -1;
    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(host_.c_str()), port_);
    q->setSynchronous(true);
    q->setSourceAddress(source_);
    q->enQueue(new SubmitOrder(job, executables, jcf, first, final_answer), nullptr);
    q->rel_ref(nullptr);
    return first == 1 && final_answer == 1 ? 0 : -1;
}
