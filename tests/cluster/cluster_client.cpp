// A hand-made client for the cluster tests: it speaks to the daemons directly, as whoever runs it,
// with records a real command would never send.
//   zv_cluster_client submit <host> <port> <owner> <uid> [<executable>]
//       asks for a job number and sends a one-step job owned by <owner> (<uid>) with the
//       executable (default /bin/true, opened as it is sent: a FIFO holds the upload); prints
//       "number <n> first <a> final <b> result <r>"
//   zv_cluster_client send <host> <port> <number> <kind>
//       sends transaction <number> with one integer as if from an execute-node daemon to a
//       daemon of <kind> (2 job queue, 3 negotiator); prints "answer <a>"
//       (-100: none came)
//   zv_cluster_client mkres <host> <port> <start in seconds> <duration in seconds> <machine>...
//       asks the job queue daemon at host:port for a reservation of the machines from that many
//       seconds on; prints "code <c> id <reservation id>"
//   zv_cluster_client chstart <host> <port> <reservation id> <start in seconds>
//       asks the negotiator to move the reservation's start to that many seconds from now (124),
//       which zvchres does only to the minute; prints "code <c>"
//   zv_cluster_client runsched <host> <port>
//       asks the negotiator for one cycle (134), as zvrunscheduler will; prints "answer <a>"
//   zv_cluster_client pids <count> [<pid>...]
//       sends the step's starter (ZELVA_COMM_DIR, ZELVA_STEP_ID) its task instances' process ids
//       (122) with the count given, whatever the ids that follow; prints "answer <a>"
//   zv_cluster_client matrix <host> <port>
//       asks the negotiator for its gang matrix rows (100, expanded) and prints the matrix's text
//   zv_cluster_client machdata <machine> <specification>
//       asks the central manager for the machine's record through the public calls and prints
//       "value <v>" of the integer datum (-1: none)
//   zv_cluster_client track <job command file> <tracker> <tracker arguments>
//       submits the job command file as the caller, naming a tracker program for its steps;
//       prints "submitted <job id>" or "failed <rc>"
//   zv_cluster_client schedds <host>
//       asks the master of host for the public active job queue daemons (15); prints
//       "schedds <name>..." or "schedds failed"
//   zv_cluster_client active <host> <port>
//       asks the negotiator for the active job queue daemons (14) as a master would; prints
//       "active <name>..." or "active refused"
//   zv_cluster_client reset <host> <port> <machine> <version>
//       asks the master for a protocol reset of the machine (36); prints "answer <a>"
//   zv_cluster_client ckpt <step id> <order type> <seconds to wait, -1: none>
//       orders a checkpoint of the step through the library and waits on a port of its own for the
//       outcome; prints "rc <r> event <e> message <text>"
//   zv_cluster_client jobs <host> <port> <step id>...
//       asks the execute-node daemon for the jobs of those steps (31 by step id); prints
//       "job <job id>" for each job of the answer, then "end" at the end marker or "failed"
//   zv_cluster_client perf <host> <port> <kind>
//       asks a daemon of <kind> (2 job queue, 4 execute node) for its figures (82); prints
//       "counts <c>..." or "failed"
//   zv_cluster_client ctl <host> <port> <kind> <operation> <user name> [<word>...]
//       sends a control request (71) of that operation naming that user, whoever runs it, to a
//       master (kind 9) or a job queue daemon (2); prints "answer <a>"
//   zv_cluster_client relay <host> <local cluster> <remote cluster> <answer port>
//       asks the job queue daemon of host to relay a query of all jobs (31) to the remote cluster,
//       its answers to go to that port of this machine under a token of its own; prints "ack <a>"
// ZELVA_CONFIG and ZELVA_HOSTNAME name the cluster and the machine it runs on; ZV_MUNGE_SOCKET the
// credential daemon.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "api/AnswerPort.h"
#include "api/ApiRoute.h"
#include "api/ClientExchange.h"
#include "api/JobManagement.h"
#include "api/JobSubmitter.h"
#include "api/ZvCkpt.h"
#include "api/zvapi.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "model/answer/ScheddPerfData.h"
#include "model/answer/StartdPerfData.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/request/CmdParms.h"
#include "model/request/CtlParms.h"
#include "model/request/QueryParms.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/ZvChangeReservationParms.h"
#include "model/request/ZvMakeReservationParms.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "stream/RouteWord.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"

namespace {

class Ask : public OutboundTransAction {
public:
    Ask(int number, int reader, Event *done) : OutboundTransAction(number, SOCKET_STREAM), done_(done) {
        routeCodes(4, reader);
    }
    ~Ask() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        int v = 1;
        bool ok = stream_->route(v) && stream_->endofrecord(true);
        stream_->decode();
        int a = -100;
        ok = ok && stream_->route(a) && stream_->skiprecord();
        if (ok) answer_ = a;
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Event *done_;
    int answer_ = -100;
};

int submit(const std::string &host, int port, const char *owner, int uid, const char *exe) {
    JobSubmitter s(host, port);
    string schedd;
    int number = -1;
    if (s.getJobId(schedd, number) != 0 || number < 0) {
        printf("number -1 first -1 final -1 result -1\n");
        return 0;
    }
    Job *j = Job::allocate();
    j->job_no = number;
    j->name = "forged";
    Credential *c = Credential::allocate();
    c->uname = owner;
    c->uid = uid;
    c->gid = uid;
    j->setCredential(c);
    Step *st = Step::allocate();
    st->step_no = 0;
    j->addStep(st);
    j->executables = 1;
    j->get_ref(nullptr);
    int first = -1, final_answer = -1;
    int r = s.sendJob(j, {exe}, first, final_answer);
    j->rel_ref(nullptr);
    printf("number %d first %d final %d result %d\n", number, first, final_answer, r);
    return 0;
}

int send(const std::string &host, int port, int number, int reader) {
    Event done;
    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(host.c_str()), port);
    q->enQueue(new Ask(number, reader, &done), nullptr);
    printf("answer %d\n", done.wait());
    return 0;
}

int mkres(const std::string &host, int port, long long in, int duration,
          const std::vector<std::string> &machines) {
    ZvMakeReservationParms *p = ZvMakeReservationParms::allocate();
    p->start_time = static_cast<int>(time(nullptr) + in);
    p->duration = duration;
    p->reserve_by = 6;
    for (const std::string &m : machines) p->node_list.insert(string(m.c_str()));
    p->zv_group = "No_Group";
    const char *me = getenv("ZELVA_HOSTNAME");
    p->submit_host = me ? me : "";
    ClientExchange x(123, ZV_KIND_SCHEDD);
    x.setReadTimeout(60);
    int rc = x.connect(host, port);
    if (!rc) rc = x.sendRequest(p);
    zv_release_element(p);
    int code = -100, rid = -1;
    string schedd;
    if (!rc) rc = x.beginAnswer();
    if (!rc) rc = x.endAnswer(x.stream()->route(code));
    if (!rc) rc = x.beginAnswer();
    if (!rc) x.endAnswer(x.stream()->route(rid) && x.stream()->route(schedd));
    printf("code %d id %s.%d.r\n", code, schedd.c_str(), rid);
    return 0;
}

int chstart(const std::string &host, int port, const std::string &id, long long in) {
    ZvChangeReservationParms *p = ZvChangeReservationParms::allocate();
    p->reservation_id = id.c_str();
    p->start_time_op = 0;
    p->start_time = static_cast<int>(time(nullptr) + in);
    ClientExchange x(124, ZV_KIND_NEGOTIATOR);
    int rc = x.connect(host, port);
    if (!rc) rc = x.sendRequest(p);
    zv_release_element(p);
    int code = -100;
    if (!rc) rc = x.beginAnswer();
    if (!rc) x.endAnswer(x.stream()->route(code));
    printf("code %d\n", code);
    return 0;
}

int runsched(const std::string &host, int port) {
    ClientExchange x(134, ZV_KIND_NEGOTIATOR);
    CmdParms *p = CmdParms::allocate();
    p->get_ref(nullptr);
    int rc = x.connect(host, port);
    if (!rc) rc = x.sendRequest(p);
    p->rel_ref(nullptr);
    int answer = -100;
    if (!rc) rc = x.beginAnswer();
    if (!rc) x.endAnswer(x.stream()->route(answer));
    printf("answer %d\n", answer);
    return 0;
}

int pids(int count, const std::vector<int> &ids) {
    const char *dir = getenv("ZELVA_COMM_DIR");
    const char *step = getenv("ZELVA_STEP_ID");
    if (!dir || !step) return 2;
    ClientExchange x(122, ZV_KIND_STARTER);
    int rc = x.connectUnix(std::string(dir) + "/." + step + "_child_sun");
    if (!rc)
        rc = x.sendRequest([&](ZvStream &s) {
            int n = count;
            if (!s.route(n)) return false;
            for (int id : ids) {
                int v = id;
                if (!s.route(v)) return false;
            }
            return true;
        });
    int answer = -100;
    if (!rc) rc = x.beginAnswer();
    if (!rc) x.endAnswer(x.stream()->route(answer));
    printf("answer %d\n", answer);
    return 0;
}

int matrix(const std::string &host, int port) {
    ClientExchange x(100, ZV_KIND_NEGOTIATOR);
    QueryParms *q = QueryParms::allocate();
    q->get_ref(nullptr);
    int rc = x.connect(host, port);
    if (!rc)
        rc = x.sendRequest([&](ZvStream &s) {
            int expanded = 1;
            Element *e = q;
            return s.route(expanded) && s.route(e);
        });
    q->rel_ref(nullptr);
    std::vector<Element *> out;
    int ending = 0;
    if (!rc) rc = x.readElements(out, ending);
    for (Element *e : out) {
        if (auto *m = dynamic_cast<GangSchedulingMatrix *>(e)) printf("%s\n", m->to_string().c_str());
        zv_release_element(e);
    }
    printf("rc %d\n", rc);
    return 0;
}

int machdata(const char *machine, int spec) {
    void *q = zv_query(1);
    char *hosts[] = {const_cast<char *>(machine), nullptr};
    int count = 0, err = 0, v = -1;
    if (q && zv_set_request(q, 0x40, hosts, 0) == 0) {
        void *m = zv_get_objs(q, 2, nullptr, &count, &err);
        if (m && zv_get_data(m, spec, &v) != 0) v = -1;
    }
    printf("value %d\n", v);
    if (q) {
        zv_free_objs(q);
        zv_deallocate(q);
    }
    return 0;
}

int track(const char *file, const char *tracker, const char *args) {
    JobManagement *jm = nullptr;
    Job *job = nullptr;
    ZvError *error = nullptr;
    int rc = zv_submit_xtnd(file, &jm, &job, tracker, args, 10, nullptr, &error, 1);
    if (rc == 0 && job)
        printf("submitted %s\n", job->id().c_str());
    else
        printf("failed %d\n", rc);
    delete error;
    if (jm) {
        jm->destroy();
        delete jm;
    }
    return rc == 0 ? 0 : 1;
}

int ckpt(const char *step, int type, int wait) {
    ZvCkptOutcome o;
    int rc = zv_ckpt(step, type, wait, &o);
    printf("rc %d event %d message %s\n", rc, o.event, o.message.c_str());
    return 0;
}

}  // namespace

int schedds(const std::string &host) {
    std::vector<std::string> names;
    if (ApiRoute::activeSchedds(host, names) != 0) {
        printf("schedds failed\n");
        return 0;
    }
    printf("schedds");
    for (const std::string &n : names) printf(" %s", n.c_str());
    printf("\n");
    return 0;
}

int active(const std::string &host, int port) {
    ClientExchange x(14, ZV_KIND_NEGOTIATOR);
    int rc = x.connect(host, port);
    if (!rc) rc = x.sendRequest([](ZvStream &) { return true; });
    std::string line = "active";
    bool named = true;
    if (!rc) rc = x.beginAnswer();
    for (bool more = !rc; more;) {
        Element *e = nullptr;
        if (!Element::route_decode(*x.stream(), e) || !e) {
            named = false;
            break;
        }
        if (e->type() == ZV_STRING_TYPE) {
            string n;
            line += std::string(" ") + e->to_string(n).c_str();
        } else {
            more = false;
        }
        zv_release_element(e);
    }
    if (!rc) x.endAnswer(named);
    printf("%s\n", rc || !named ? "active refused" : line.c_str());
    return 0;
}

int reset(const std::string &host, int port, const std::string &machine, int version) {
    ClientExchange x(36, ZV_KIND_MASTER);
    int rc = x.connect(host, port);
    if (!rc)
        rc = x.sendRequest([&](ZvStream &s) {
            string m = machine.c_str();
            int v = version;
            return s.route(m) && s.route(v);
        });
    int answer = -100;
    if (!rc) rc = x.beginAnswer();
    if (!rc) x.endAnswer(x.stream()->route(answer));
    printf("answer %d\n", answer);
    return 0;
}

int jobs(const std::string &host, int port, const std::vector<std::string> &ids) {
    ClientExchange x(31, ZV_KIND_STARTD);
    QueryParms *q = QueryParms::allocate();
    q->query_flags = QueryParms::QUERY_STEPID;
    for (const std::string &id : ids) q->steps.insert(string(id.c_str()));
    int rc = x.connect(host, port);
    if (!rc) rc = x.sendRequest(q);
    zv_release_element(q);
    if (!rc) rc = x.beginAnswer();
    std::string out;
    bool ended = false;
    while (!rc) {
        Element *e = nullptr;
        if (!Element::route_decode(*x.stream(), e) || !e) break;
        int v = 0;
        if (auto *j = dynamic_cast<Job *>(e)) {
            out += std::string("job ") + j->id().c_str() + "\n";
        } else if (e->to_int(v) && v == 9) {
            ended = true;
        }
        zv_release_element(e);
        if (ended) break;
    }
    if (!rc) x.endAnswer(ended);
    printf("%s%s\n", out.c_str(), ended ? "end" : "failed");
    return 0;
}

int perf(const std::string &host, int port, int kind) {
    ClientExchange x(82, kind);
    Element *req;
    if (kind == ZV_KIND_STARTD) {
        QueryParms *q = QueryParms::allocate();
        q->query_flags = QueryParms::QUERY_PERF;
        req = q;
    } else {
        CmdParms *c = CmdParms::allocate();
        c->data_mask = CmdParms::DAEMON_INFO;
        req = c;
    }
    int rc = x.connect(host, port);
    if (!rc) rc = x.sendRequest(req);
    zv_release_element(req);
    if (!rc) rc = x.beginAnswer();
    Element *e = nullptr;
    bool got = !rc && Element::route_decode(*x.stream(), e) && e;
    if (!rc) x.endAnswer(got);
    const Vector<int> *counts = nullptr;
    if (auto *s = dynamic_cast<ScheddPerfData *>(e)) counts = &s->counts;
    if (auto *s = dynamic_cast<StartdPerfData *>(e)) counts = &s->counts;
    if (!counts) {
        printf("failed\n");
    } else {
        printf("counts");
        for (int i = 0; i < counts->size(); i++) printf(" %d", (*counts)[i]);
        printf("\n");
    }
    if (e) zv_release_element(e);
    return 0;
}

int ctl(const std::string &host, int port, int kind, int operation, const std::string &user,
        const std::vector<std::string> &words) {
    CtlParms *p = CtlParms::allocate();
    p->operation = operation;
    p->user_name = user.c_str();
    p->user_id = 0;
    p->pid = static_cast<int>(getpid());
    for (const std::string &w : words) p->string_list.insert(string(w.c_str()));
    ClientExchange x(71, kind);
    int rc = x.connect(host, port);
    if (!rc) rc = x.sendRequest(p);
    zv_release_element(p);
    int answer = -100;
    if (!rc) rc = x.beginAnswer();
    if (!rc) x.endAnswer(x.stream()->route(answer));
    printf("answer %d\n", answer);
    return 0;
}

int relay(const char *host, const char *local, const char *remote, int answer_port) {
    QueryParms *q = QueryParms::allocate();
    q->query_flags = QueryParms::QUERY_ALL;
    q->cmd_number = 31;
    if (struct passwd *pw = getpwuid(getuid())) q->user_name = pw->pw_name;
    q->user_id = static_cast<int>(getuid());
    q->request_time = static_cast<int>(time(nullptr));
    RemoteCmdParms *r = RemoteCmdParms::allocate();
    r->Cmd = 31;
    r->LocalCluster = local;
    r->RemoteCluster = remote;
    r->OrigHost = ApiRoute::localHost().c_str();
    r->SocketPort = answer_port;
    r->Token = AnswerPort::newToken().c_str();
    q->setRemoteParms(r);
    ClientExchange x(135, ZV_KIND_SCHEDD);
    int ack = -99;
    int rc = x.connect(host, ApiRoute::scheddPort());
    if (rc == ClientExchange::EX_OK) rc = x.sendRequest(q);
    if (rc == ClientExchange::EX_OK) rc = x.beginAnswer();
    if (rc == ClientExchange::EX_OK) rc = x.endAnswer(x.stream()->route(ack));
    printf("ack %d\n", rc == ClientExchange::EX_OK ? ack : -100);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "pids") {
        std::vector<int> ids;
        for (int i = 3; i < argc; i++) ids.push_back(atoi(argv[i]));
        return pids(atoi(argv[2]), ids);
    }
    if (argc < 3) {
        fprintf(stderr,
                "usage: %s submit <host> <port> <owner> <uid> | send <host> <port> <number> <kind> | matrix "
                "<host> <port> | runsched <host> <port>\n",
                argv[0]);
        return 2;
    }
    if (const char *m = getenv("ZV_MUNGE_SOCKET")) AuthSettings::setMungeSocket(m);
    AuthSettings::setEnabled(true);
    if (ZvConfig::load() < 0) {
        fprintf(stderr, "cannot read the configuration\n");
        return 1;
    }
    MachineQueue::retry_base_ms = 20;
    MachineQueue::retry_max_ms = 200;
    NetRecordStream::timeout_interval = 10;
    std::string what = argv[1];
    if (what == "submit" && (argc == 6 || argc == 7))
        return submit(argv[2], atoi(argv[3]), argv[4], atoi(argv[5]), argc == 7 ? argv[6] : "/bin/true");
    if (what == "relay" && argc == 6) return relay(argv[2], argv[3], argv[4], atoi(argv[5]));
    if (what == "track" && argc == 5) return track(argv[2], argv[3], argv[4]);
    if (what == "ckpt" && argc == 5) return ckpt(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (what == "machdata" && argc == 4) return machdata(argv[2], atoi(argv[3]));
    if (what == "matrix" && argc == 4) return matrix(argv[2], atoi(argv[3]));
    if (what == "schedds" && argc == 3) return schedds(argv[2]);
    if (what == "active" && argc == 4) return active(argv[2], atoi(argv[3]));
    if (what == "reset" && argc == 6) return reset(argv[2], atoi(argv[3]), argv[4], atoi(argv[5]));
    if (what == "runsched" && argc == 4) return runsched(argv[2], atoi(argv[3]));
    if (what == "chstart" && argc == 6) return chstart(argv[2], atoi(argv[3]), argv[4], atoll(argv[5]));
    if (what == "jobs" && argc >= 5)
        return jobs(argv[2], atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    if (what == "ctl" && argc >= 7)
        return ctl(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), argv[6],
                   std::vector<std::string>(argv + 7, argv + argc));
    if (what == "perf" && argc == 5) return perf(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (what == "send" && argc == 6) return send(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    if (what == "mkres" && argc >= 7)
        return mkres(argv[2], atoi(argv[3]), atoll(argv[4]), atoi(argv[5]),
                     std::vector<std::string>(argv + 6, argv + argc));
    return 2;
}
